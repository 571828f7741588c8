#pragma once

// Parameters of the MIME header fields (RFC 2045 section 5.1, RFC 2183, RFC 2231): the values
// that name a file, and fields whose parameters are folded onto lines of their own when the
// field is too long for one line.

#include <string>
#include <string_view>

#include "mime/HeaderText.h"

// The pieces of the parameter `attribute` ("name", "filename") naming the file `name`, whose
// bytes are in `charset` (the list's, as every text of the data directory). Each piece begins
// with a blank, without the ";" that ParameterField writes between parameters:
// - a name of printable ASCII alone: attribute="name", an RFC 2045 quoted-string;
// - any other: the RFC 2231 form attribute*=utf-8''… with the name percent-encoded, cut into
//   continuations (attribute*0*=, attribute*1*=, …) where a line would grow beyond 78
//   characters, followed by attribute="…", the name in ASCII for readers that do not know
//   RFC 2231 (letters with accents lose them, other characters become "_").
// The name goes out as UTF-8 when its charset is one decoded alike on every platform (UTF-8,
// US-ASCII, ISO-8859-1 and windows-1252); any other charset is named as it is, with the
// name's bytes unchanged.
HeaderPieces FileNameParameters(std::string_view attribute, const std::string& name,
                                const std::string& charset);

// "Field: value" and the parameters (each piece beginning with a blank), joined by ";" and
// folded in front of a parameter that would take its line beyond 78 characters; a parameter
// longer than a line stands on a line of its own.
std::string ParameterField(std::string_view field, std::string_view value,
                           const HeaderPieces& parameters);

// True when every byte is printable ASCII (0x20 to 0x7E): such a value can be written as a
// quoted-string as it is.
bool IsPrintableAscii(std::string_view text);

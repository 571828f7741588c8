#pragma once

#include <string>
#include <string_view>
#include <vector>

// The "relaxed" header canonicalisation of DKIM (RFC 6376 section 3.4.2) and the header
// block cut into its fields. Pure text functions; the body's canonicalisation is
// CDkimBodyCanon.

// One header field ("Name: value", possibly folded, without its final CR LF) in relaxed form,
// without a line end: the name in lower case, the folding removed, every run of blanks and tabs
// one blank, none at the end of the value, none before or after the colon.
std::string RelaxedHeaderField(std::string_view field);
// The same appended to `out`.
void AppendRelaxedHeaderField(std::string_view field, std::string& out);

// The fields of a header block (lines ended by CR LF, as CMailMessage::BuildHeader gives them),
// each with its folded lines and without its final CR LF, in order.
std::vector<std::string_view> SplitHeaderFields(std::string_view block);

// The name of a field: the text before its colon, without trailing white space.
std::string_view HeaderFieldName(std::string_view field);

// True when the two field names are the same, ignoring letter case (RFC 5322 section 1.2.2).
bool SameFieldName(std::string_view a, std::string_view b);

#pragma once

#include <string>

// Quoted-printable form (RFC 2045 section 6.7) of a body text, in two passes: every byte
// outside printable ASCII (and "=") becomes "=XX"; then lines longer than the limit get soft
// line breaks ("=\r\n") after a blank, a tab or a complete escape sequence where one exists.
// Existing line ends pass unchanged, blanks and tabs at line ends stay unescaped, and a line
// may hold up to 78 characters before its soft break.
std::string EncodeQuotedPrintable(const std::string& text);

// One RFC 2047 encoded word of the "Q" kind in `charset` when the text holds a byte above
// 0x7F; otherwise the text unchanged. The whole text becomes a single word, however long.
std::string EncodeHeaderWord(const std::string& text, const std::string& charset);

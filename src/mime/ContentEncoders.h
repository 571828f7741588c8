#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The longest encoded word, "=?" to "?=" (RFC 2047 section 2).
inline constexpr std::size_t kMaxEncodedWordLength = 75;

// Quoted-printable form (RFC 2045 section 6.7) of a body text, in two passes: every byte
// outside printable ASCII (and "=") becomes "=XX"; then lines longer than the limit get soft
// line breaks ("=\r\n") after a blank, a tab or a complete escape sequence where one exists.
// Existing line ends pass unchanged, blanks and tabs at line ends stay unescaped, and a line
// may hold up to 78 characters before its soft break.
std::string EncodeQuotedPrintable(const std::string& text);

// Where an encoded word stands decides which bytes it may carry as they are (RFC 2047 section 5):
// in unstructured text (Subject) every printable character but "=", "?" and "_"; in a phrase
// (a display name) only letters, digits and "!*+-/".
enum class HeaderWordContext
{
    Text,
    Phrase
};

// The text as RFC 2047 encoded words of the "Q" kind in `charset`, in order, the first at most
// `firstLength` characters long and every other at most 75 (RFC 2047 section 2), each after the
// first with the blank that separates it in front. A blank is "_"; every other byte that may not
// stand as it is becomes "=XX". With a UTF-8 charset a character's bytes always stay in one word,
// so that each word decodes on its own (RFC 2047 section 5); other charsets split anywhere. A
// word always holds at least one character, so a charset name too long for the limits still
// gives words.
std::vector<std::string> EncodeHeaderWords(const std::string& text, const std::string& charset,
                                           HeaderWordContext context,
                                           std::size_t firstLength = kMaxEncodedWordLength);

// The text unchanged when no byte is above 0x7F; otherwise its encoded words for unstructured
// text (above), joined by blanks.
std::string EncodeHeaderWord(const std::string& text, const std::string& charset);

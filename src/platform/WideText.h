#pragma once

#include <string>
#include <string_view>

namespace platform
{

// Windows code page of a MIME charset name (RFC 2978 names and their common aliases, any
// letter case): 65001 for "utf-8", 1252 for "iso-8859-1" and "windows-1252", 28592 for
// "iso-8859-2", and so on; 0 when the name is unknown.
unsigned CodePageOfCharset(const std::string& charset);

// The text, in the list's charset, as UTF-16 for the wide-character window functions.
// UTF-8 is decoded here on every platform, a byte that does not belong to a well-formed
// sequence (RFC 3629 section 3) becoming U+FFFD; "iso-8859-1" is read as windows-1252, as
// browsers and mail readers read it (the WHATWG Encoding Standard maps the label there), so
// that the bytes 0x80 to 0x9F show as the quotes and dashes they stand for, not as invisible
// controls. Any other charset goes through the system's conversion (MultiByteToWideChar with
// the charset's code page on Windows); an empty or unknown charset, or a system without that
// conversion, reads the text as windows-1252.
std::u16string WideTextFrom(std::string_view text, const std::string& charset);

// UTF-16 as UTF-8 (an unpaired surrogate becomes U+FFFD), for reading window texts back.
std::string Utf8From(std::u16string_view text);

// The system's conversion of a code page other than UTF-8 and windows-1252; false when the
// system has none for it (then the caller falls back). Windows: MultiByteToWideChar.
bool DecodeCodePage(std::string_view text, unsigned codePage, std::u16string& wide);

} // namespace platform

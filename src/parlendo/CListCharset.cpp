/*
 * Checks that a text is UTF-8 and converts it to a list's charset, refusing a text that would not
 * come back unchanged. Open comes first and settles the path: for UTF-8, Convert only checks and
 * copies; for another charset, Open prepares a conversion in each direction and probes every byte
 * value. Convert then uses both, one to convert and the other to compare the result with its
 * input.
 */
#include "parlendo/CListCharset.h"

#include <algorithm>
#include <cstdio>

#include "mime/AddressConversion.h"

namespace
{

constexpr const char* kUtf8 = "UTF-8";

bool IsUtf8Name(const std::string& charset)
{
    std::string lower;
    for (const char c : charset)
        if (c != '-' && c != '_')
            lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "utf8";
}

std::size_t LineOf(std::string_view text, std::size_t at)
{
    std::size_t line = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i)
        if (text[i] == '\n')
            ++line;
    return line;
}

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629 section 4), or 0.
std::size_t SequenceLength(std::string_view s, std::size_t at)
{
    // Past the end the value is 0x100, which lies outside every range tested below, so a sequence
    // cut short by the end of the text gives 0 without a check of its own.
    const auto byte = [&](std::size_t i) -> unsigned
    { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0x100u; };
    const auto tail = [&](std::size_t i, unsigned low, unsigned high)
    { return byte(i) >= low && byte(i) <= high; };
    const unsigned b0 = byte(0);
    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return tail(1, 0x80, 0xBF) ? 2 : 0;
    // The second byte starts at 0xA0 here, and at 0x90 after 0xF0, because lower values would
    // spell a character that fits a shorter sequence.
    if (b0 == 0xE0)
        return tail(1, 0xA0, 0xBF) && tail(2, 0x80, 0xBF) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF)
        return tail(1, 0x80, 0xBF) && tail(2, 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xED) // not the surrogates U+D800 to U+DFFF
        return tail(1, 0x80, 0x9F) && tail(2, 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xF0)
        return tail(1, 0x90, 0xBF) && tail(2, 0x80, 0xBF) && tail(3, 0x80, 0xBF) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3)
        return tail(1, 0x80, 0xBF) && tail(2, 0x80, 0xBF) && tail(3, 0x80, 0xBF) ? 4 : 0;
    // The limit 0x8F ends the range at U+10FFFF, the last code point.
    if (b0 == 0xF4)
        return tail(1, 0x80, 0x8F) && tail(2, 0x80, 0xBF) && tail(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// "U+20AC (€)" for the character at `at`.
std::string CharacterName(std::string_view s, std::size_t at)
{
    const std::size_t length = std::max<std::size_t>(SequenceLength(s, at), 1);
    unsigned code = static_cast<unsigned char>(s[at]);
    if (length > 1)
    {
        // The mask drops the lead byte's length bits, and each further byte adds six bits: E2 82
        // AC gives 0x2, then 0x82, then 0x20AC.
        code &= 0x7Fu >> length;
        for (std::size_t i = 1; i < length; ++i)
            code = (code << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3Fu);
    }
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", code);
    return std::string(name) + " (" + std::string(s.substr(at, length)) + ")";
}

} // namespace

bool CListCharset::CheckUtf8(std::string_view text, const std::string& source, std::string& error)
{
    // The engine's own rules for UTF-8 (mime/AddressConversion), and no NUL byte either.
    const std::size_t at = std::min(FirstInvalidUtf8(text), text.find('\0'));
    if (at == std::string_view::npos)
        return true;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[at]));
    const std::size_t lineStart = text.rfind('\n', at == 0 ? 0 : at - 1);
    // Columns count bytes from 1, not characters. A bad byte at offset 5 after a newline at offset
    // 2 is in column 5 - 3 + 1 = 3; without an earlier newline the line starts at offset 0.
    const std::size_t column =
        at - (lineStart == std::string_view::npos || lineStart >= at ? 0 : lineStart + 1) + 1;
    error = source + ", line " + std::to_string(LineOf(text, at)) + ", column " +
            std::to_string(column) + ": " +
            (text[at] == '\0'
                 ? std::string("a NUL byte; this is not text")
                 : "the byte " + std::string(byte) + " is not UTF-8; save the file as UTF-8");
    return false;
}

bool CListCharset::Open(const std::string& charset, std::string& error)
{
    m_strCharset = charset;
    m_bUtf8 = IsUtf8Name(charset);
    if (m_bUtf8)
        return true;
    std::string why;
    if (!m_toCharset.Open(kUtf8, charset, why) || !m_fromCharset.Open(charset, kUtf8, why))
    {
        error = "the list's CHARSET=" + charset + " is not a charset this system can convert to";
        return false;
    }
    // Every byte alone must be a whole character (or no character at all), and every ASCII
    // byte itself: a multibyte or stateful charset (Shift_JIS, ISO-2022-JP, UTF-16) would have
    // the file's lines cut and trimmed inside its characters.
    for (unsigned value = 0; value < 0x100; ++value)
    {
        const std::string byte(1, static_cast<char>(value));
        std::string decoded;
        // A byte that stands for no character passes from 0x80 up; below that it is refused, as
        // `decoded` is then empty. EndedInsideACharacter is asked only after a failure, since a
        // successful Convert does not reset it.
        const bool whole =
            m_fromCharset.Convert(byte, decoded) || !m_fromCharset.EndedInsideACharacter();
        if (!whole || (value < 0x80 && decoded != byte))
        {
            error = "the list's CHARSET=" + charset +
                    " is not one a message file can carry: it takes UTF-8 and single-byte "
                    "charsets that keep ASCII as it is (such as iso-8859-1)";
            return false;
        }
    }
    return true;
}

bool CListCharset::Convert(std::string_view utf8, const std::string& source, std::string& converted,
                           std::string& error)
{
    if (!CheckUtf8(utf8, source, error))
        return false;
    if (m_bUtf8)
    {
        converted.assign(utf8);
        return true;
    }
    std::string back;
    // iconv may report success for a character it replaced with another, and CIconvConversion
    // takes only an error return as failure, so success here is not yet proof.
    bool exact = m_toCharset.Convert(utf8, converted);
    std::size_t failedAt = exact ? 0 : m_toCharset.FailedAt();
    // A conversion that took a character in a way that cannot be undone shows in the round
    // trip; the first difference names the character.
    if (exact && (!m_fromCharset.Convert(converted, back) || back != utf8))
    {
        exact = false;
        failedAt = 0;
        while (failedAt < back.size() && failedAt < utf8.size() && back[failedAt] == utf8[failedAt])
            ++failedAt;
        // The first differing byte may lie inside a character, where SequenceLength gives 0: a
        // difference at the third byte of E2 82 AC goes back two bytes to E2. An offset at the end
        // of the text steps back likewise.
        while (failedAt > 0 && SequenceLength(utf8, failedAt) == 0)
            --failedAt;
    }
    if (exact)
        return true;
    converted.clear();
    error = source + ", line " + std::to_string(LineOf(utf8, failedAt)) + ": the character " +
            CharacterName(utf8, failedAt) + " has no place in the list's charset " + m_strCharset;
    return false;
}

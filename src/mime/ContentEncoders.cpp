#include "mime/ContentEncoders.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A line is broken once its examined position lies this far past its start, so a line holds
// at most 78 characters before the soft break. RFC 2045 asks for 76; the longer lines are
// what the receiving programs of this system have always been given, and parsers take them.
constexpr std::size_t kBreakDistance = 77;
// Where a line without a blank, tab or complete escape sequence is cut: after 77 characters.
constexpr std::size_t kForcedBreak = 76;

constexpr std::array<bool, 256> MakeLiteralTable()
{
    std::array<bool, 256> literal{};
    for (int c = 33; c <= 126; ++c)
        literal[c] = c != '=';
    literal['\r'] = literal['\n'] = literal['\t'] = literal[' '] = true;
    return literal;
}

// True for the bytes that quoted-printable copies as they are.
constexpr std::array<bool, 256> kLiteral = MakeLiteralTable();

void AppendEscape(std::string& out, unsigned char byte)
{
    out += '=';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

std::string EscapeQuotedPrintable(const std::string& text)
{
    // Written into room for the worst case (every byte escaped) and cut to what was written:
    // cheaper than a counting pass over the text first.
    std::string out(text.size() * 3, '\0');
    char* p = out.data();
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (kLiteral[byte])
        {
            *p++ = c;
        }
        else
        {
            *p++ = '=';
            *p++ = kHexDigits[byte >> 4];
            *p++ = kHexDigits[byte & 0x0F];
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

// The first position in [from, to) holding a CR or an LF, or `to` when there is none.
std::size_t FindLineEnd(const std::string& e, std::size_t from, std::size_t to)
{
    const char* begin = e.data() + from;
    std::size_t length = to - from;
    if (const void* cr = std::memchr(begin, '\r', length))
        length = static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
    if (const void* lf = std::memchr(begin, '\n', length))
        length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
    return from + length;
}

// The last position of a line that must be broken because position s + kBreakDistance is
// reached: after a blank or a tab, or after a complete escape sequence, as late as possible;
// otherwise at the forced length, moved back by one so that an escape is never split.
std::size_t FindSoftBreak(const std::string& e, std::size_t s, std::size_t i)
{
    const std::size_t lowest = std::max<std::size_t>(s + 1, 2);
    for (std::size_t j = i; j >= lowest; --j)
    {
        if (e[j] == ' ' || e[j] == '\t' || e[j - 2] == '=')
            return j;
    }
    return e[s + kForcedBreak] == '=' ? s + kForcedBreak - 1 : s + kForcedBreak;
}

std::string BreakQuotedPrintableLines(const std::string& e)
{
    std::string out;
    const std::size_t n = e.size();
    out.reserve(n + (n / 70 + 1) * 3);
    std::size_t s = 0;
    while (s < n)
    {
        const std::size_t last = std::min(n - 1, s + kBreakDistance);
        const std::size_t i = FindLineEnd(e, s, last);
        if (i < last || e[i] == '\r' || e[i] == '\n' || i == n - 1)
        {
            // A line end, or the end of the text, within reach: the line goes out whole.
            out.append(e, s, i - s + 1);
            s = i + 1;
            continue;
        }
        const std::size_t j = FindSoftBreak(e, s, i);
        out.append(e, s, j - s + 1);
        out += "=\r\n";
        s = j + 1;
    }
    return out;
}

} // namespace

std::string EncodeQuotedPrintable(const std::string& text)
{
    return BreakQuotedPrintableLines(EscapeQuotedPrintable(text));
}

std::string EncodeHeaderWord(const std::string& text, const std::string& charset)
{
    const bool plain = std::none_of(text.begin(), text.end(),
                                    [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
    if (plain)
        return text;

    // RFC 2047 section 4.2: "_" stands for a blank; "=", "?" and "_" themselves are escaped.
    std::string word = "=?" + charset + "?q?";
    word.reserve(word.size() + text.size() * 3 + 2);
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ')
            word += '_';
        else if (byte > 0x7F || byte == '=' || byte == '?' || byte == '_')
            AppendEscape(word, byte);
        else
            word += c;
    }
    word += "?=";
    return word;
}

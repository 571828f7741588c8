#include "platform/WideText.h"

#include <algorithm>
#include <cctype>

namespace platform
{

namespace
{

constexpr unsigned kCodePageUtf8 = 65001;
constexpr unsigned kCodePageWindows1252 = 1252;
constexpr char16_t kReplacement = 0xFFFD;

struct CharsetCodePage
{
    const char* name;
    unsigned codePage;
};

// The charsets a list is likely to name, with the Windows code page of each.
constexpr CharsetCodePage kCharsets[] = {
    {"utf-8", kCodePageUtf8},
    {"utf8", kCodePageUtf8},
    {"us-ascii", kCodePageWindows1252},
    {"ascii", kCodePageWindows1252},
    {"iso-8859-1", kCodePageWindows1252},
    {"latin1", kCodePageWindows1252},
    {"windows-1252", kCodePageWindows1252},
    {"cp1252", kCodePageWindows1252},
    {"iso-8859-2", 28592},
    {"iso-8859-5", 28595},
    {"iso-8859-7", 28597},
    {"iso-8859-9", 28599},
    {"iso-8859-15", 28605},
    {"windows-1250", 1250},
    {"windows-1251", 1251},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"koi8-r", 20866},
    {"shift_jis", 932},
    {"gb2312", 936},
    {"big5", 950},
    {"euc-kr", 51949},
    {"euc-jp", 51932},
};

// windows-1252 at 0x80 to 0x9F (the five unassigned bytes kept as their C1 controls).
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string FromWindows1252(std::string_view text)
{
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        wide += byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char16_t(byte);
    }
    return wide;
}

void AppendCodePoint(std::u16string& wide, char32_t point)
{
    if (point < 0x10000)
    {
        wide += static_cast<char16_t>(point);
        return;
    }
    point -= 0x10000;
    wide += static_cast<char16_t>(0xD800 + (point >> 10));
    wide += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
}

// RFC 3629 section 4: the well-formed sequences. An ill-formed one gives one U+FFFD for its
// longest valid start (the practice of Unicode section 3.9), and decoding goes on after it.
std::u16string FromUtf8(std::string_view text)
{
    std::u16string wide;
    wide.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
        {
            wide += char16_t(lead);
            ++i;
            continue;
        }
        int length = 0;
        char32_t point = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, point = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3, point = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4, point = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong forms
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        }
        std::size_t next = i + 1;
        bool whole = length > 0;
        for (int k = 1; whole && k < length; ++k)
        {
            const unsigned char from = k == 1 ? low : 0x80;
            const unsigned char to = k == 1 ? high : 0xBF;
            const auto byte = next < text.size() ? static_cast<unsigned char>(text[next]) : 0;
            whole = next < text.size() && byte >= from && byte <= to;
            if (whole)
            {
                point = (point << 6) | (byte & 0x3F);
                ++next;
            }
        }
        if (whole)
            AppendCodePoint(wide, point);
        else
            wide += kReplacement;
        i = next; // past the sequence, or at the byte that broke it
    }
    return wide;
}

std::string Lower(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

} // namespace

unsigned CodePageOfCharset(const std::string& charset)
{
    const std::string name = Lower(charset);
    for (const CharsetCodePage& entry : kCharsets)
        if (name == entry.name)
            return entry.codePage;
    return 0;
}

std::u16string WideTextFrom(std::string_view text, const std::string& charset)
{
    const unsigned codePage = CodePageOfCharset(charset);
    if (codePage == kCodePageUtf8)
        return FromUtf8(text);
    std::u16string wide;
    if (codePage != 0 && codePage != kCodePageWindows1252 && DecodeCodePage(text, codePage, wide))
        return wide;
    return FromWindows1252(text);
}

std::string Utf8From(std::u16string_view text)
{
    std::string utf8;
    utf8.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char32_t point = text[i];
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (point >= 0xD800 && point <= 0xDFFF)
            point = kReplacement;
        if (point < 0x80)
            utf8 += static_cast<char>(point);
        else if (point < 0x800)
            utf8 +=
                {static_cast<char>(0xC0 | (point >> 6)), static_cast<char>(0x80 | (point & 0x3F))};
        else if (point < 0x10000)
            utf8 += {static_cast<char>(0xE0 | (point >> 12)),
                     static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (point & 0x3F))};
        else
            utf8 += {static_cast<char>(0xF0 | (point >> 18)),
                     static_cast<char>(0x80 | ((point >> 12) & 0x3F)),
                     static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (point & 0x3F))};
    }
    return utf8;
}

} // namespace platform

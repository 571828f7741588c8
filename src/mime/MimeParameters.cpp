#include "mime/MimeParameters.h"

#include <cstdio>
#include <vector>

#include "platform/WideText.h"

namespace
{

// Code pages that WideTextFrom decodes itself, the same on every platform; a name in any other
// charset keeps its bytes, since a system without the conversion would guess.
constexpr unsigned kCodePageUtf8 = 65001;
constexpr unsigned kCodePageWindows1252 = 1252;
constexpr const char* kUtf8Charset = "utf-8";

// RFC 2231 section 7: an attribute-char is any ASCII CHAR but SPACE, CTLs, "*", "'", "%" and
// the tspecials of RFC 2045 section 5.1; these punctuation characters are what is left.
constexpr std::string_view kAttributePunctuation = "!#$&+-.^_`{|}~";

// What the ASCII fallback writes for a character it has no letter for.
constexpr const char* kNoAsciiLetter = "_";

// U+00C0 to U+00FF in ASCII: the letter without its accent (the Latin-1 letters of the names
// people give files), and the two signs of the block as what they look like.
constexpr const char* kLatin1Letters[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "x", "O", "U", "U", "U", "U", "Y", "Th", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "_", "o", "u", "u", "u", "u", "y", "th", "y"};

bool IsAttributeChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kAttributePunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

// The ASCII a reader without RFC 2231 shows for one UTF-16 unit of the name.
std::string AsciiOf(char16_t unit)
{
    if (unit >= 0x20 && unit < 0x7F)
        return std::string(1, static_cast<char>(unit));
    if (unit >= 0xC0 && unit <= 0xFF)
        return kLatin1Letters[unit - 0xC0];
    switch (unit)
    {
    case 0x2018: // single quotation marks
    case 0x2019:
        return "'";
    case 0x201C: // double quotation marks
    case 0x201D:
        return "\"";
    case 0x2013: // en and em dash
    case 0x2014:
        return "-";
    default:
        // The low half of a surrogate pair: its high half has given the pair's "_".
        return unit >= 0xDC00 && unit <= 0xDFFF ? "" : kNoAsciiLetter;
    }
}

// The name as it goes into the RFC 2231 value: its charset label and its bytes, each group of
// bytes that stands for one character kept together so that no continuation cuts a character.
struct ExtendedName
{
    std::string charset;
    std::vector<std::string> characters; // the bytes of each character, in order
    std::string ascii;                   // the fallback for readers without RFC 2231
};

ExtendedName ToExtendedName(const std::string& name, const std::string& charset)
{
    ExtendedName out;
    const unsigned codePage = platform::CodePageOfCharset(charset);
    if (codePage != kCodePageUtf8 && codePage != kCodePageWindows1252)
    {
        // A charset only the system could convert: the bytes as they are, under the list's
        // charset name, one character a byte (a continuation may then cut a multi-byte one).
        out.charset = charset;
        for (const char c : name)
        {
            out.characters.emplace_back(1, c);
            const auto byte = static_cast<unsigned char>(c);
            out.ascii += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : kNoAsciiLetter;
        }
        return out;
    }
    out.charset = kUtf8Charset;
    const std::u16string wide = platform::WideTextFrom(name, charset);
    for (const char16_t unit : wide)
        out.ascii += AsciiOf(unit);
    // A malformed sequence of a UTF-8 name has become U+FFFD here: the name goes out as
    // well-formed UTF-8 whatever its bytes were.
    const std::string utf8 = platform::Utf8From(wide);
    for (std::size_t i = 0; i < utf8.size();)
    {
        std::size_t next = i + 1;
        while (next < utf8.size() && (static_cast<unsigned char>(utf8[next]) & 0xC0) == 0x80)
            ++next;
        out.characters.push_back(utf8.substr(i, next - i));
        i = next;
    }
    return out;
}

// The bytes percent-encoded (RFC 2231 section 4): attribute-chars as they are, every other
// byte as "%" and two upper-case hexadecimal digits.
std::string PercentEncoded(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (IsAttributeChar(byte))
        {
            out += c;
            continue;
        }
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", byte);
        out += escape;
    }
    return out;
}

} // namespace

bool IsPrintableAscii(std::string_view text)
{
    for (const char c : text)
    {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

HeaderPieces FileNameParameters(std::string_view attribute, const std::string& name,
                                const std::string& charset)
{
    const std::string plain = " " + std::string(attribute) + "=";
    if (IsPrintableAscii(name))
        return {plain + QuoteDisplayName(name)};

    const ExtendedName extended = ToExtendedName(name, charset);
    const std::string initial = extended.charset + "''"; // no language (RFC 2231 section 5)
    std::string whole;
    for (const std::string& character : extended.characters)
        whole += PercentEncoded(character);

    HeaderPieces pieces;
    // One line holds the piece and the ";" that follows it.
    const std::string single = " " + std::string(attribute) + "*=" + initial + whole;
    if (single.size() + 1 <= kFoldLineLength)
        pieces.push_back(single);
    else
    {
        // RFC 2231 section 3: numbered sections, each on a line of its own, the first with the
        // charset; "*" after the number marks a section as percent-encoded.
        std::string section;
        const auto opening = [&](std::size_t number)
        {
            return " " + std::string(attribute) + "*" + std::to_string(number) +
                   "*=" + (number == 0 ? initial : std::string());
        };
        section = opening(0);
        std::size_t start = section.size();
        for (const std::string& character : extended.characters)
        {
            const std::string encoded = PercentEncoded(character);
            if (section.size() > start && section.size() + encoded.size() + 1 > kFoldLineLength)
            {
                pieces.push_back(section);
                section = opening(pieces.size());
                start = section.size();
            }
            section += encoded;
        }
        pieces.push_back(section);
    }
    // The starred form comes first: a reader that knows both takes the first it meets (Python's
    // email package among them), one without RFC 2231 skips it and finds the quoted name.
    pieces.push_back(plain + QuoteDisplayName(extended.ascii));
    return pieces;
}

std::string ParameterField(std::string_view field, std::string_view value,
                           const HeaderPieces& parameters)
{
    HeaderPieces pieces{std::string(field) + ": ", std::string(value)};
    for (const std::string& parameter : parameters)
    {
        pieces.back() += ";";
        pieces.push_back(parameter);
    }
    return FoldPieces(pieces, kFoldLineLength);
}

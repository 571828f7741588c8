/*
 * Rewrites the relative image paths in an HTML text to "cid:" URLs and notes each file once as an
 * inline part. EmbedLocalImages drives the work: the scan gives tags with byte offsets, IsResource
 * picks the attributes, AttributeUrl decodes a value, HasScheme and the checks beside it set aside
 * what is no relative path, and PathOfRelativeUrl turns the rest into a file path. The offsets
 * belong to the unchanged text, so the edits are gathered first and applied after the scan. Files
 * are only named here, not opened.
 */
#include "parlendo/LocalImages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <string_view>

#include "content/CHtmlScan.h"

namespace
{

// The attributes whose value a page loads as part of itself (HTML Living Standard: img, input
// type=image, video's poster, and the obsolete but still honoured "background" of body, table
// and its cells).
struct ResourceAttribute
{
    std::string_view tag; // empty: any element
    std::string_view attribute;
};
constexpr std::array<ResourceAttribute, 4> kResourceAttributes = {
    {{"img", "src"}, {"input", "src"}, {"video", "poster"}, {"", "background"}}};

struct ImageType
{
    std::string_view extension;
    std::string_view type;
};
// ImageTypeOf lowers the file name but not these entries, so an extension must stand here in lower
// case and with its dot.
constexpr std::array<ImageType, 10> kImageTypes = {{{".png", "image/png"},
                                                    {".jpg", "image/jpeg"},
                                                    {".jpeg", "image/jpeg"},
                                                    {".gif", "image/gif"},
                                                    {".webp", "image/webp"},
                                                    {".svg", "image/svg+xml"},
                                                    {".bmp", "image/bmp"},
                                                    {".ico", "image/vnd.microsoft.icon"},
                                                    {".avif", "image/avif"},
                                                    {".tif", "image/tiff"}}};
constexpr const char* kUnknownType = "application/octet-stream";

// The character references an attribute value may hold around a file name; any other is left
// as it is (a file name with "&copy;" in it is not a path anyone writes).
struct NamedReference
{
    std::string_view name;
    char character;
};
// A name is matched whole, its semicolon included, and in this case only: "&amp" and "&AMP;" stay
// as written.
constexpr std::array<NamedReference, 5> kNamedReferences = {
    {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}}};

// The last code point of Unicode; a reference beyond it is not decoded.
constexpr unsigned long kLastCodePoint = 0x10FFFF;

constexpr const char* kRootPathWarning =
    " is a path from the root of a web site, which mail programs cannot load; it is left as it "
    "is";

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 name pass through
// unchanged.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Gives -1 for a character that is no digit of the base, which ends the number in AttributeUrl:
// "f" is 15 with hex and -1 without.
int DigitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && Lower(c) >= 'a' && Lower(c) <= 'f')
        return Lower(c) - 'a' + 10;
    return -1;
}

// UTF-8 of one code point (the references of an attribute value).
std::string Utf8(unsigned long code)
{
    // The lead byte tells how many bytes follow, and each of those holds six bits: U+00E9 gives
    // 0xC3 0xA9, U+20AC gives 0xE2 0x82 0xAC. The caller passes nothing above kLastCodePoint, so
    // four bytes are enough.
    std::string out;
    if (code < 0x80)
        out += static_cast<char>(code);
    else if (code < 0x800)
    {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// The attribute value as the browser reads it: numeric references and the five named ones
// decoded, white space around it removed (URLs are taken stripped).
std::string AttributeUrl(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        if (value[i] == '&' && i + 2 < value.size() && value[i + 1] == '#')
        {
            const bool hex = value[i + 2] == 'x' || value[i + 2] == 'X';
            std::size_t end = i + (hex ? 3 : 2);
            unsigned long code = 0;
            const std::size_t digits = end;
            // Stops as soon as the value reaches kLastCodePoint, so a long run of digits cannot
            // overflow it.
            for (int digit = 0; end < value.size() && (digit = DigitValue(value[end], hex)) >= 0 &&
                                code < kLastCodePoint;
                 ++end)
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            // With no digits, a zero or a value beyond Unicode, the "&" falls through to the code
            // below and is copied as text.
            if (end > digits && code > 0 && code <= kLastCodePoint)
            {
                out += Utf8(code);
                // i stays on the last character used, since the loop adds one. The semicolon may
                // be missing: "&#47;a" and "&#47a" both give "/a".
                i = end < value.size() && value[end] == ';' ? end : end - 1;
                continue;
            }
        }
        bool named = false;
        // The text is decoded in one pass, so "&amp;lt;" gives "&lt;" and not "<".
        for (const NamedReference& reference : kNamedReferences)
            if (value.substr(i, reference.name.size()) == reference.name)
            {
                out += reference.character;
                i += reference.name.size() - 1;
                named = true;
                break;
            }
        if (!named)
            out += value[i];
    }
    const std::size_t first = out.find_first_not_of(" \t\n\f\r");
    if (first == std::string::npos)
        return {};
    const std::size_t last = out.find_last_not_of(" \t\n\f\r");
    return out.substr(first, last - first + 1);
}

// RFC 3986 section 3.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":".
bool HasScheme(const std::string& url)
{
    // Everything before the first colon must be allowed in a scheme: "C:\a.png" counts as having
    // one, while "img/a:b.png" does not because of its slash.
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' ||
                                  c == '-' || c == '.';
                       });
}

// The path of a relative URL: query and fragment dropped, %XX decoded (RFC 3986 section 2.1).
std::string PathOfRelativeUrl(const std::string& url)
{
    // The cut comes before the decoding, so that an encoded "#" stays in the file name:
    // "a%23b.png?v=2" gives "a#b.png".
    const std::string path = url.substr(0, url.find_first_of("?#"));
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i)
    {
        // "%20" gives 2 * 16 + 0 = 32, a space; a "%" without two hex digits after it is kept, as
        // in "100%.png".
        if (path[i] == '%' && i + 2 < path.size() &&
            std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[i + 2])))
        {
            out += static_cast<char>(DigitValue(path[i + 1], true) * 16 +
                                     DigitValue(path[i + 2], true));
            i += 2;
        }
        else
            out += path[i];
    }
    return out;
}

// Names are compared exactly, so tag and attribute names have to arrive in lower case, as the
// table spells them.
bool IsResource(const HtmlTag& tag, const HtmlAttribute& attribute)
{
    for (const ResourceAttribute& resource : kResourceAttributes)
        if ((resource.tag.empty() || resource.tag == tag.name) &&
            resource.attribute == attribute.name)
            return true;
    return false;
}

} // namespace

std::string ImageTypeOf(const std::string& fileName)
{
    std::string lower;
    for (const char c : fileName)
        lower += Lower(c);
    // The name must be longer than the extension: "Logo.PNG" gives "image/png", but a file called
    // just ".png" gets kUnknownType.
    for (const ImageType& type : kImageTypes)
        if (lower.size() > type.extension.size() && lower.ends_with(type.extension))
            return std::string(type.type);
    return kUnknownType;
}

void EmbedLocalImages(std::string& html, const std::string& folder, const std::string& idSuffix,
                      const std::string& source, std::vector<LocalImage>& images,
                      std::vector<std::string>& warnings)
{
    namespace fs = std::filesystem;
    struct Replacement
    {
        std::size_t begin;
        std::size_t end;
        std::string value;
    };
    std::vector<Replacement> replacements;
    // Empty at the start of each call, so mentions are merged within one call only. It holds an
    // index because a pointer into images would not survive the vector's growth.
    std::map<std::string, std::size_t> byFile; // the file's normal path: its index in images
    const CHtmlScan scan(html);
    for (const HtmlTag& tag : scan.Tags())
    {
        if (tag.isEnd)
            continue;
        for (const HtmlAttribute& attribute : tag.attributes)
        {
            // An attribute without a value has no range in the text that could be replaced.
            if (!attribute.hasValue || !IsResource(tag, attribute))
                continue;
            const std::string url = AttributeUrl(std::string_view(html).substr(
                attribute.valueBegin, attribute.valueEnd - attribute.valueBegin));
            // "//host" has to be set aside here, since the check for a leading slash below would
            // warn of it.
            if (url.empty() || url[0] == '#' || HasScheme(url) || url.starts_with("//"))
                continue;
            // The line on which the tag begins, counted from 1; the attribute itself may stand
            // further down.
            const std::size_t line =
                1 + static_cast<std::size_t>(std::count(
                        html.begin(), html.begin() + static_cast<std::ptrdiff_t>(tag.begin), '\n'));
            if (url[0] == '/' || url[0] == '\\')
            {
                warnings.push_back(source + ", line " + std::to_string(line) + ": " + url +
                                   kRootPathWarning);
                continue;
            }
            // Normalizing works on the text of the path without a look at the disk, so "a.png" and
            // "./img/../a.png" become one key.
            const std::string path =
                (fs::path(folder) / fs::path(PathOfRelativeUrl(url))).lexically_normal().string();
            auto known = byFile.find(path);
            if (known == byFile.end())
            {
                LocalImage image;
                image.path = path;
                image.reference = url;
                image.line = line;
                // The number goes on from the images already in the list: with two there, the next
                // is "image3." and the suffix, which keeps the IDs distinct when several calls
                // share one list.
                image.contentId = "image" + std::to_string(images.size() + 1) + "." + idSuffix;
                image.contentType = ImageTypeOf(path);
                // The index is taken before push_back, while the size is still the position the
                // new image will get.
                known = byFile.emplace(path, images.size()).first;
                images.push_back(std::move(image));
            }
            replacements.push_back({attribute.valueBegin, attribute.valueEnd,
                                    "cid:" + images[known->second].contentId});
        }
    }
    // From the end, so that the offsets before each replacement still hold.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it)
        html.replace(it->begin, it->end - it->begin, it->value);
}

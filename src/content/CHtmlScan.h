#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What one byte of an HTML text is to an HTML tokenizer (HTML Living Standard, section 13.2.5).
enum class HtmlByte : unsigned char
{
    Text,           // character data of the page, where runs of white space collapse
    PreText,        // character data inside <pre> or <listing>, where white space is kept
    Reference,      // a character reference in character data ("&amp;", "&#32;")
    TagSpace,       // white space inside a tag, around its name and attributes
    Tag,            // the rest of a tag: "<", "/", names, "=", quotes, ">"
    AttributeValue, // an attribute's value, between its quotes
    Comment,        // a comment, doctype, bogus comment or processing instruction, whole
    Script,         // script data
    Style,          // style sheet text
    RawText,        // other raw text: xmp, iframe, noembed, noframes, plaintext
    Textarea,       // textarea text: references are read, white space is kept
    Title,          // title text: references are read
};

// One attribute of a tag, as offsets into the scanned text.
struct HtmlAttribute
{
    std::string name;           // lower case
    bool hasValue = false;      // written with "="
    std::size_t valueBegin = 0; // the value's bytes, without its quotes
    std::size_t valueEnd = 0;
};

// One start or end tag.
struct HtmlTag
{
    std::string name; // lower case
    bool isEnd = false;
    std::size_t begin = 0; // the "<"
    std::size_t end = 0;   // past the ">" (or the end of the text)
    std::vector<HtmlAttribute> attributes;
};

// An HTML text read the way a browser's tokenizer reads it, without building a document: which
// bytes are character data, markup, attribute values, raw text; where the tokenizer stands in
// character data (a comment placed there becomes a comment node and shows nothing); and the
// tags with their attributes. Works on UTF-8 and on any charset that keeps ASCII where it is.
class CHtmlScan
{
public:
    explicit CHtmlScan(std::string_view html);

    HtmlByte Kind(std::size_t pos) const { return m_kinds[pos]; }

    // True when the tokenizer reads character data just before byte `pos` (`pos` may be the
    // size of the text): not inside a tag, a reference, a comment or raw text.
    bool InData(std::size_t pos) const { return m_inData[pos] != 0; }

    const std::vector<HtmlTag>& Tags() const { return m_tags; }

private:
    std::size_t ScanMarkup(std::size_t at);
    std::size_t ScanTag(std::size_t at, bool isEnd);
    std::size_t ScanComment(std::size_t at, std::size_t from, bool dashed);
    void Mark(std::size_t from, std::size_t to, HtmlByte kind);

    std::string_view m_html;
    std::vector<HtmlByte> m_kinds;
    std::vector<char> m_inData;
    std::vector<HtmlTag> m_tags;
};

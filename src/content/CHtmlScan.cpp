#include "content/CHtmlScan.h"

#include <algorithm>
#include <array>

namespace
{

// The elements whose text the tokenizer does not read as markup (section 13.2.5.2 to 13.2.5.5,
// as the tree builder switches it), and what that text is here.
struct RawElement
{
    std::string_view name;
    HtmlByte kind;
};
constexpr std::array<RawElement, 9> kRawElements = {{{"script", HtmlByte::Script},
                                                     {"style", HtmlByte::Style},
                                                     {"xmp", HtmlByte::RawText},
                                                     {"iframe", HtmlByte::RawText},
                                                     {"noembed", HtmlByte::RawText},
                                                     {"noframes", HtmlByte::RawText},
                                                     {"plaintext", HtmlByte::RawText},
                                                     {"textarea", HtmlByte::Textarea},
                                                     {"title", HtmlByte::Title}}};

// <plaintext> is never closed: the rest of the text is its text.
constexpr std::string_view kPlainText = "plaintext";

// The elements whose white space is kept (section 13.2.6.4.7, "pre, listing").
bool KeepsWhiteSpace(std::string_view name)
{
    return name == "pre" || name == "listing";
}

// ASCII white space as the tokenizer knows it (section 13.2.5): tab, LF, FF, CR, space.
bool IsHtmlSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCopy(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    return lower;
}

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[at + i]) != prefix[i])
            return false;
    return true;
}

// The end of the character reference that starts with the "&" at `at` (section 13.2.5.72):
// "&name", "&#digits" or "&#xhex", each with its optional ";". `at` itself when no reference
// starts there.
std::size_t ReferenceEnd(std::string_view text, std::size_t at)
{
    std::size_t pos = at + 1;
    if (pos < text.size() && text[pos] == '#')
    {
        ++pos;
        const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
        if (hex)
            ++pos;
        const std::size_t digits = pos;
        while (pos < text.size() && (hex ? IsHexDigit(text[pos]) : IsAsciiDigit(text[pos])))
            ++pos;
        if (pos == digits)
            return at;
    }
    else
    {
        const std::size_t name = pos;
        while (pos < text.size() && (IsAsciiAlpha(text[pos]) || IsAsciiDigit(text[pos])))
            ++pos;
        if (pos == name)
            return at;
    }
    if (pos < text.size() && text[pos] == ';')
        ++pos;
    return pos;
}

} // namespace

CHtmlScan::CHtmlScan(std::string_view html)
    : m_html(html), m_kinds(html.size(), HtmlByte::Text), m_inData(html.size() + 1, 0)
{
    // Raw text runs until its own end tag: "</" + the element's name + white space, "/" or ">".
    const RawElement* raw = nullptr;
    int preDepth = 0;
    std::size_t pos = 0;
    while (pos < m_html.size())
    {
        if (raw != nullptr)
        {
            const std::size_t nameAt = pos + 2;
            const std::size_t after = nameAt + raw->name.size();
            if (m_html[pos] == '<' && pos + 1 < m_html.size() && m_html[pos + 1] == '/' &&
                raw->name != kPlainText && StartsWithNoCase(m_html, nameAt, raw->name) &&
                (after == m_html.size() || IsHtmlSpace(m_html[after]) || m_html[after] == '/' ||
                 m_html[after] == '>'))
            {
                raw = nullptr;
                m_inData[pos] = 1;
                pos = ScanTag(pos, true);
                continue;
            }
            m_kinds[pos++] = raw->kind;
            continue;
        }

        m_inData[pos] = 1;
        const char c = m_html[pos];
        if (c == '&')
        {
            const std::size_t end = ReferenceEnd(m_html, pos);
            if (end > pos)
            {
                Mark(pos, end, HtmlByte::Reference);
                pos = end;
                continue;
            }
        }
        else if (c == '<')
        {
            const std::size_t tagCount = m_tags.size();
            const std::size_t end = ScanMarkup(pos);
            if (end > pos)
            {
                pos = end;
                if (m_tags.size() > tagCount)
                {
                    const HtmlTag& tag = m_tags.back();
                    if (KeepsWhiteSpace(tag.name))
                        preDepth = tag.isEnd ? std::max(0, preDepth - 1) : preDepth + 1;
                    for (const RawElement& element : kRawElements)
                        if (!tag.isEnd && tag.name == element.name)
                            raw = &element;
                }
                continue;
            }
        }
        m_kinds[pos++] = preDepth > 0 ? HtmlByte::PreText : HtmlByte::Text;
    }
    m_inData[m_html.size()] = raw == nullptr ? 1 : 0;
}

void CHtmlScan::Mark(std::size_t from, std::size_t to, HtmlByte kind)
{
    std::fill(m_kinds.begin() + static_cast<std::ptrdiff_t>(from),
              m_kinds.begin() + static_cast<std::ptrdiff_t>(to), kind);
}

// The markup that starts with the "<" at `at` in character data (section 13.2.5.6): a tag, an
// end tag, a comment or a bogus comment; `at` itself when the "<" is only text.
std::size_t CHtmlScan::ScanMarkup(std::size_t at)
{
    const std::size_t next = at + 1;
    if (next >= m_html.size())
        return at;
    const char c = m_html[next];
    if (IsAsciiAlpha(c))
        return ScanTag(at, false);
    if (c == '/')
    {
        const std::size_t after = next + 1;
        if (after >= m_html.size())
            return at; // "</" at the end is text
        if (IsAsciiAlpha(m_html[after]))
            return ScanTag(at, true);
        if (m_html[after] == '>')
        {
            Mark(at, after + 1, HtmlByte::Tag); // "</>" is dropped
            return after + 1;
        }
        return ScanComment(at, after, false);
    }
    if (c == '!')
    {
        if (m_html.compare(next + 1, 2, "--") == 0)
            return ScanComment(at, next + 3, true);
        return ScanComment(at, next + 1, false); // doctype, CDATA outside foreign content
    }
    if (c == '?')
        return ScanComment(at, next + 1, false);
    return at;
}

// A comment whose text starts at `from`: "<!--" ends at "-->" or "--!>" (with "<!-->" and
// "<!--->" as empty comments, section 13.2.5.43 and .44); a bogus comment at the next ">".
std::size_t CHtmlScan::ScanComment(std::size_t at, std::size_t from, bool dashed)
{
    std::size_t end = m_html.size();
    if (!dashed)
    {
        const std::size_t close = m_html.find('>', from);
        if (close != std::string_view::npos)
            end = close + 1;
    }
    else if (m_html.compare(from, 1, ">") == 0)
        end = from + 1;
    else if (m_html.compare(from, 2, "->") == 0)
        end = from + 2;
    else
    {
        for (std::size_t pos = m_html.find("--", from); pos != std::string_view::npos;
             pos = m_html.find("--", pos + 1))
        {
            if (m_html.compare(pos + 2, 1, ">") == 0)
            {
                end = pos + 3;
                break;
            }
            if (m_html.compare(pos + 2, 2, "!>") == 0)
            {
                end = pos + 4;
                break;
            }
        }
    }
    Mark(at, end, HtmlByte::Comment);
    return end;
}

// A start or end tag from its "<" (sections 13.2.5.8 to 13.2.5.40): the name up to white space,
// "/" or ">", then attributes with double-quoted, single-quoted or unquoted values.
std::size_t CHtmlScan::ScanTag(std::size_t at, bool isEnd)
{
    const std::string_view& s = m_html;
    const std::size_t n = s.size();
    HtmlTag tag;
    tag.isEnd = isEnd;
    tag.begin = at;
    std::size_t pos = at + (isEnd ? 2 : 1);
    const std::size_t nameAt = pos;
    while (pos < n && !IsHtmlSpace(s[pos]) && s[pos] != '/' && s[pos] != '>')
        ++pos;
    tag.name = LowerCopy(s.substr(nameAt, pos - nameAt));
    Mark(at, pos, HtmlByte::Tag);

    while (pos < n)
    {
        if (IsHtmlSpace(s[pos]))
        {
            m_kinds[pos++] = HtmlByte::TagSpace;
            continue;
        }
        if (s[pos] == '>')
        {
            m_kinds[pos++] = HtmlByte::Tag;
            break;
        }
        if (s[pos] == '/')
        {
            m_kinds[pos++] = HtmlByte::Tag;
            continue;
        }
        // The attribute's name: its first character is taken whatever it is ("=" included).
        HtmlAttribute attribute;
        const std::size_t attributeAt = pos++;
        while (pos < n && !IsHtmlSpace(s[pos]) && s[pos] != '/' && s[pos] != '>' && s[pos] != '=')
            ++pos;
        attribute.name = LowerCopy(s.substr(attributeAt, pos - attributeAt));
        Mark(attributeAt, pos, HtmlByte::Tag);
        std::size_t look = pos;
        while (look < n && IsHtmlSpace(s[look]))
            ++look;
        if (look < n && s[look] == '=')
        {
            Mark(pos, look, HtmlByte::TagSpace);
            m_kinds[look] = HtmlByte::Tag;
            pos = look + 1;
            while (pos < n && IsHtmlSpace(s[pos]))
                m_kinds[pos++] = HtmlByte::TagSpace;
            attribute.hasValue = true;
            if (pos < n && (s[pos] == '"' || s[pos] == '\''))
            {
                const char quote = s[pos];
                m_kinds[pos++] = HtmlByte::Tag;
                attribute.valueBegin = pos;
                while (pos < n && s[pos] != quote)
                    m_kinds[pos++] = HtmlByte::AttributeValue;
                attribute.valueEnd = pos;
                if (pos < n)
                    m_kinds[pos++] = HtmlByte::Tag;
            }
            else
            {
                attribute.valueBegin = pos;
                while (pos < n && !IsHtmlSpace(s[pos]) && s[pos] != '>')
                    m_kinds[pos++] = HtmlByte::AttributeValue;
                attribute.valueEnd = pos;
            }
        }
        tag.attributes.push_back(std::move(attribute));
    }
    tag.end = pos;
    m_tags.push_back(std::move(tag));
    return pos;
}

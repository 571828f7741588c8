#include "content/HtmlLineBreaking.h"

#include <array>

#include "base/TextPieces.h"
#include "content/CHtmlScan.h"
#include "content/MessageFileMarkers.h"

namespace
{

// An empty comment around a line end: in character data it makes a comment node, which shows
// nothing, where a bare line end would show as a blank.
constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";
// A marker line's "<" as a reference, so that the trimmed line no longer equals the marker.
constexpr std::string_view kLessThanReference = "&lt;";
// The engine's placeholders, replaced per member: a comment inside one would keep it whole.
constexpr std::array<std::string_view, 2> kPlaceholders = {"[NAME]", "[EMAIL]"};
// What makes a word of text a web or mail address, which mail programs turn into a link by
// reading one text node: such a word is never cut by a comment.
constexpr std::array<std::string_view, 4> kAddressMarks = {"://", "www.", "@", "mailto:"};
// The bytes of a refused stretch quoted in the error.
constexpr std::size_t kQuotedBytes = 40;

bool IsInlineBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\f';
}

bool IsContinuationByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 && byte <= 0xBF;
}

bool IsTextKind(HtmlByte kind)
{
    return kind == HtmlByte::Text || kind == HtmlByte::PreText || kind == HtmlByte::Reference;
}

bool IsMarkupKind(HtmlByte kind)
{
    return kind == HtmlByte::Tag || kind == HtmlByte::TagSpace || kind == HtmlByte::Comment;
}

// Where a blank at the start or the end of a line matters and a character reference is read.
bool KeepsBlanks(HtmlByte kind)
{
    return kind == HtmlByte::PreText || kind == HtmlByte::Textarea ||
           kind == HtmlByte::AttributeValue;
}

// Where a reference stands for its character, so that a marker's "<" can be written as one.
bool ReadsReferences(HtmlByte kind)
{
    return IsTextKind(kind) || kind == HtmlByte::Textarea || kind == HtmlByte::Title ||
           kind == HtmlByte::AttributeValue;
}

std::string BlankReference(char c)
{
    return "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
}

// UTF-8 sequences that join the character before them (combining marks U+0300 to U+036F, the
// zero-width joiner U+200D, variation selectors U+FE00 to U+FE0F, emoji modifiers U+1F3FB to
// U+1F3FF): a comment between would part them in some renderers.
bool StartsJoiningMark(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t i) -> unsigned
    { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
    const bool combining = (byte(0) == 0xCC && byte(1) >= 0x80 && byte(1) <= 0xBF) ||
                           (byte(0) == 0xCD && byte(1) >= 0x80 && byte(1) <= 0xAF);
    const bool joiner = byte(0) == 0xE2 && byte(1) == 0x80 && byte(2) == 0x8D;
    const bool selector = byte(0) == 0xEF && byte(1) == 0xB8 && byte(2) >= 0x80 && byte(2) <= 0x8F;
    const bool modifier =
        byte(0) == 0xF0 && byte(1) == 0x9F && byte(2) == 0x8F && byte(3) >= 0xBB && byte(3) <= 0xBF;
    return combining || joiner || selector || modifier;
}

bool EndsZeroWidthJoiner(std::string_view s, std::size_t at)
{
    return at >= 3 && s.substr(at - 3, 3) == "\xE2\x80\x8D";
}

// For every byte of a style sheet: true when it stands outside CSS strings, comments and
// parentheses (CSS Syntax Level 3, section 4), where a line end is white space like any other.
std::vector<char> FreeStyleBytes(std::string_view s, const CHtmlScan& scan)
{
    std::vector<char> free(s.size(), 0);
    bool inComment = false;
    char quote = 0;
    int depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (scan.Kind(i) != HtmlByte::Style)
        {
            inComment = false;
            quote = 0;
            depth = 0;
            continue;
        }
        free[i] = !inComment && quote == 0 && depth == 0;
        const char c = s[i];
        if (inComment)
        {
            if (c == '*' && i + 1 < s.size() && s[i + 1] == '/')
            {
                inComment = false;
                ++i;
            }
        }
        else if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote || c == '\n')
                quote = 0;
        }
        else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*')
        {
            inComment = true;
            ++i;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '\\')
            ++i;
        else if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
    }
    return free;
}

// How a line may end before a byte, best first.
enum class Place
{
    None,
    Blank,       // at a run of blanks, which the line end replaces
    Plain,       // a bare line end (between CSS rules and declarations)
    CommentEdge, // an empty comment between markup and text or markup and markup
    CommentText, // an empty comment between two characters of text
};

// One line of the HTML source, written as one or more lines of the message file.
class CHtmlLine
{
public:
    CHtmlLine(std::string_view html, const CHtmlScan& scan, const std::vector<char>& freeStyle,
              std::size_t begin, std::size_t end)
        : m_html(html), m_scan(scan), m_freeStyle(freeStyle), m_nBegin(begin), m_nEnd(end)
    {
        Bound();
        MarkUncuttable();
    }

    bool Write(std::size_t limit, std::vector<std::string>& lines, std::string& problem,
               std::size_t& column);

private:
    void Bound();
    void MarkUncuttable();
    Place PlaceAt(std::size_t pos) const;
    std::size_t Cost(std::size_t from, std::size_t to) const;
    bool Emit(std::size_t from, std::size_t to, bool afterComment, bool beforeComment,
              std::vector<std::string>& lines, std::string& problem) const;
    std::string Describe(std::size_t from, std::size_t limit) const;

    std::string_view m_html;
    const CHtmlScan& m_scan;
    const std::vector<char>& m_freeStyle;
    std::size_t m_nBegin;
    std::size_t m_nEnd;
    std::size_t m_nFirst = 0; // the first byte the trim leaves, or a kept blank
    std::size_t m_nLast = 0;  // past the last such byte
    bool m_bFirstKept = false;
    bool m_bLastKept = false;
    std::vector<char> m_uncuttable; // per byte from m_nBegin: no comment may stand before it
};

// What the reader's trim takes from the line is dropped here already, except a blank that
// matters: that one is written as a reference.
void CHtmlLine::Bound()
{
    m_nFirst = m_nBegin;
    while (m_nFirst < m_nEnd && base::IsBlankByte(m_html[m_nFirst]) &&
           !KeepsBlanks(m_scan.Kind(m_nFirst)))
        ++m_nFirst;
    m_bFirstKept = m_nFirst < m_nEnd && base::IsBlankByte(m_html[m_nFirst]);
    m_nLast = m_nEnd;
    while (m_nLast > m_nFirst && base::IsBlankByte(m_html[m_nLast - 1]) &&
           !KeepsBlanks(m_scan.Kind(m_nLast - 1)))
        --m_nLast;
    m_bLastKept =
        m_nLast > m_nFirst + (m_bFirstKept ? 1 : 0) && base::IsBlankByte(m_html[m_nLast - 1]);
}

void CHtmlLine::MarkUncuttable()
{
    const std::size_t count = m_nEnd - m_nBegin + 1;
    m_uncuttable.assign(count, 0);
    const auto markInside = [this](std::size_t from, std::size_t to)
    {
        for (std::size_t pos = from + 1; pos < to; ++pos)
            m_uncuttable[pos - m_nBegin] = 1;
    };
    // Words of ASCII text that hold an address mark.
    std::size_t pos = m_nBegin;
    while (pos < m_nEnd)
    {
        const auto inWord = [this](std::size_t at)
        {
            const auto byte = static_cast<unsigned char>(m_html[at]);
            return IsTextKind(m_scan.Kind(at)) && byte > ' ' && byte < 0x80;
        };
        if (!inWord(pos))
        {
            ++pos;
            continue;
        }
        std::size_t wordEnd = pos;
        while (wordEnd < m_nEnd && inWord(wordEnd))
            ++wordEnd;
        const std::string_view word = m_html.substr(pos, wordEnd - pos);
        for (const std::string_view mark : kAddressMarks)
            if (word.find(mark) != std::string_view::npos)
                markInside(pos, wordEnd);
        pos = wordEnd;
    }
    const std::string_view line = m_html.substr(m_nBegin, m_nEnd - m_nBegin);
    for (const std::string_view placeholder : kPlaceholders)
        for (std::size_t at = line.find(placeholder); at != std::string_view::npos;
             at = line.find(placeholder, at + 1))
            markInside(m_nBegin + at, m_nBegin + at + placeholder.size());
    for (pos = m_nBegin; pos < m_nEnd; ++pos)
        if (StartsJoiningMark(m_html, pos) || EndsZeroWidthJoiner(m_html, pos))
            m_uncuttable[pos - m_nBegin] = 1;
}

Place CHtmlLine::PlaceAt(std::size_t pos) const
{
    const char c = m_html[pos];
    const char before = m_html[pos - 1];
    const HtmlByte kind = m_scan.Kind(pos);
    const HtmlByte kindBefore = m_scan.Kind(pos - 1);
    if (IsInlineBlank(c) && !base::IsBlankByte(before) &&
        (kind == HtmlByte::Text || kind == HtmlByte::TagSpace || kind == HtmlByte::Title ||
         (kind == HtmlByte::Style && m_freeStyle[pos])))
        return Place::Blank;
    if (kindBefore == HtmlByte::Style && m_freeStyle[pos - 1] &&
        (before == ';' || before == '{' || before == '}') &&
        (kind == HtmlByte::Style || kind == HtmlByte::Tag))
        return Place::Plain;
    if (!m_scan.InData(pos) || IsContinuationByte(c))
        return Place::None;
    if (IsMarkupKind(kindBefore) || IsMarkupKind(kind))
        return Place::CommentEdge;
    if (IsTextKind(kindBefore) && IsTextKind(kind) && !m_uncuttable[pos - m_nBegin])
        return Place::CommentText;
    return Place::None;
}

// The bytes that [from, to) takes in the file, kept blanks written as references.
std::size_t CHtmlLine::Cost(std::size_t from, std::size_t to) const
{
    std::size_t cost = to - from;
    if (m_bFirstKept && from <= m_nFirst && m_nFirst < to)
        cost += BlankReference(m_html[m_nFirst]).size() - 1;
    if (m_bLastKept && from <= m_nLast - 1 && m_nLast - 1 < to)
        cost += BlankReference(m_html[m_nLast - 1]).size() - 1;
    return cost;
}

bool CHtmlLine::Write(std::size_t limit, std::vector<std::string>& lines, std::string& problem,
                      std::size_t& column)
{
    if (m_nFirst == m_nLast)
    {
        lines.emplace_back();
        return true;
    }
    std::size_t pos = m_nFirst;
    bool afterComment = false;
    for (;;)
    {
        const std::size_t opening = afterComment ? kCommentClose.size() : 0;
        if (opening + Cost(pos, m_nLast) <= limit)
            return Emit(pos, m_nLast, afterComment, false, lines, problem);

        // The last place of each kind that keeps this line within the limit.
        std::size_t plain = 0;
        std::size_t edge = 0;
        std::size_t text = 0;
        for (std::size_t at = pos + 1; at < m_nLast; ++at)
        {
            const std::size_t cost = opening + Cost(pos, at);
            if (cost > limit)
                break;
            const Place place = PlaceAt(at);
            const bool commentFits = cost + kCommentOpen.size() <= limit;
            if (place == Place::Blank || place == Place::Plain)
                plain = at;
            else if (place == Place::CommentEdge && commentFits)
                edge = at;
            else if (place == Place::CommentText && commentFits)
                text = at;
        }
        if (plain != 0)
        {
            if (!Emit(pos, plain, afterComment, false, lines, problem))
                return false;
            pos = plain;
            // The blanks the line end stands for; a plain end in a style sheet may have blanks
            // after it, which the trim would take.
            while (pos < m_nLast && base::IsBlankByte(m_html[pos]))
                ++pos;
            afterComment = false;
            continue;
        }
        const std::size_t comment = edge != 0 ? edge : text;
        if (comment == 0)
        {
            column = pos - m_nBegin + 1;
            problem = Describe(pos, limit);
            return false;
        }
        if (!Emit(pos, comment, afterComment, true, lines, problem))
            return false;
        pos = comment;
        afterComment = true;
    }
}

bool CHtmlLine::Emit(std::size_t from, std::size_t to, bool afterComment, bool beforeComment,
                     std::vector<std::string>& lines, std::string& problem) const
{
    std::string line;
    if (afterComment)
        line += kCommentClose;
    for (std::size_t pos = from; pos < to; ++pos)
    {
        const bool kept = (m_bFirstKept && pos == m_nFirst) || (m_bLastKept && pos == m_nLast - 1);
        if (kept)
            line += BlankReference(m_html[pos]);
        else
            line += m_html[pos];
    }
    if (beforeComment)
        line += kCommentOpen;
    if (IsMessageFileMarker(line))
    {
        if (!ReadsReferences(m_scan.Kind(from)))
        {
            problem = "it reads as the message file's own line " + line +
                      ", and stands where no character reference can be written instead";
            return false;
        }
        line.replace(0, 1, kLessThanReference);
    }
    lines.push_back(std::move(line));
    return true;
}

// Why no line can end in the stretch from `from`, by what the bytes at its limit are.
std::string CHtmlLine::Describe(std::size_t from, std::size_t limit) const
{
    const std::size_t probe = std::min(from + limit, m_nLast - 1);
    std::string where;
    switch (m_scan.Kind(probe))
    {
    case HtmlByte::AttributeValue:
        where = "an attribute value";
        for (const HtmlTag& tag : m_scan.Tags())
            for (const HtmlAttribute& attribute : tag.attributes)
                if (attribute.hasValue && attribute.valueBegin <= probe &&
                    probe < attribute.valueEnd)
                    where = "the value of the attribute " + attribute.name + " of <" + tag.name +
                            ">, " + std::to_string(attribute.valueEnd - attribute.valueBegin) +
                            " bytes long";
        break;
    case HtmlByte::Script:
        where = "<script>, where a line end may change the script";
        break;
    case HtmlByte::Style:
        where = "a string or url() of <style>";
        break;
    case HtmlByte::Textarea:
        where = "<textarea>, where a line end shows";
        break;
    case HtmlByte::Comment:
        where = "a comment";
        break;
    case HtmlByte::Tag:
    case HtmlByte::TagSpace:
        where = "a tag";
        break;
    case HtmlByte::RawText:
    case HtmlByte::Title:
        where = "raw text";
        break;
    case HtmlByte::Text:
    case HtmlByte::PreText:
    case HtmlByte::Reference:
        where = "text that may not be cut (a web or mail address, a placeholder)";
        break;
    }
    std::string quoted(m_html.substr(from, std::min(kQuotedBytes, m_nLast - from)));
    return "no place to end a line within " + std::to_string(limit) + " bytes, inside " + where +
           " (from \"" + quoted + "...\")";
}

} // namespace

bool BreakHtmlLines(std::string_view html, std::size_t limit, const std::string& source,
                    std::vector<std::string>& lines, std::string& error)
{
    lines.clear();
    const CHtmlScan scan(html);
    const std::vector<char> freeStyle = FreeStyleBytes(html, scan);
    std::size_t begin = 0;
    for (std::size_t number = 1; begin <= html.size(); ++number)
    {
        std::size_t end = html.find('\n', begin);
        if (end == std::string_view::npos)
            end = html.size();
        CHtmlLine line(html, scan, freeStyle, begin, end);
        std::string problem;
        std::size_t column = 0;
        if (!line.Write(limit, lines, problem, column))
        {
            error = source + ", line " + std::to_string(number) +
                    (column != 0 ? ", column " + std::to_string(column) : "") + ": " + problem;
            return false;
        }
        begin = end + 1;
    }
    return true;
}

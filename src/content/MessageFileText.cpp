#include "content/MessageFileText.h"

#include <algorithm>

#include "base/TextPieces.h"
#include "platform/PathSeparator.h"

#include "content/HtmlLineBreaking.h"
#include "content/MessageFileMarkers.h"

namespace
{

constexpr const char* kLineEnd = "\r\n";
// Info line 4 is not read by the engine; info line 5 empty stands for "[NAME] <[EMAIL]>".
constexpr const char* kInfoLine4 = "";
constexpr const char* kRecipientTemplate = "";
// The third line of an attachment entry, not read by the engine.
constexpr const char* kAttachmentFlag = "0";
// Line numbers listed in one warning before the rest is only counted.
constexpr std::size_t kListedRanges = 12;
// The bytes of a refused line quoted in the error.
constexpr std::size_t kQuotedBytes = 40;

constexpr const char* kLeadingBlanks = "leading blanks are lost (a message file line cannot begin "
                                       "with blanks): members read the text without that "
                                       "indentation";
constexpr const char* kTrailingBlanks =
    "trailing blanks are lost (a message file line cannot end with blanks)";
constexpr const char* kSignatureSeparator = "; a signature separator \"-- \" arrives as \"--\"";
constexpr const char* kBrokenLines = "longer than a message file line (%u bytes): written as "
                                     "several lines, broken at blanks";

std::string LineName(const std::string& source, std::size_t number)
{
    return source + ", line " + std::to_string(number);
}

// "3, 5-9, 12", the numbers being ascending.
std::string Ranges(const std::vector<std::size_t>& numbers)
{
    std::string text;
    std::size_t listed = 0;
    for (std::size_t i = 0; i < numbers.size();)
    {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (listed == kListedRanges)
        {
            text += " and " + std::to_string(numbers.size() - i) + " more";
            break;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(numbers[i]);
        if (j > i)
            text += "-" + std::to_string(numbers[j]);
        ++listed;
        i = j + 1;
    }
    return text;
}

std::string LinesWarning(const std::string& source, const std::vector<std::size_t>& numbers,
                         const std::string& what)
{
    return source + (numbers.size() == 1 ? ", line " : ", lines ") + Ranges(numbers) + ": " + what;
}

std::string LastPathComponent(const std::string& path)
{
    const std::size_t slash = path.find_last_of(std::string("/") + platform::kPathSeparator);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One line of an entry or of the info part, which the reader takes trimmed and whole.
bool CheckEntryLine(const std::string& value, const std::string& what, std::string& error)
{
    if (value.empty())
        error = what + " is empty";
    else if (value.find_first_of("\r\n") != std::string::npos)
        error = what + " holds a line end: " + value;
    else if (base::IsBlankByte(value.front()) || base::IsBlankByte(value.back()))
        error = what + " begins or ends with a blank, which the message file cannot keep: \"" +
                value + "\"";
    else if (value.size() > kMessageFileLineLimit)
        error = what + " is longer than a message file line (" +
                std::to_string(kMessageFileLineLimit) + " bytes): " + value;
    else
        return true;
    return false;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string body;
    for (const std::string& line : lines)
        body += line + "\n";
    body.resize(base::TrimRight(body).size());
    return body;
}

bool SameParts(const std::vector<InlinePart>& a, const std::vector<InlinePart>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const InlinePart& x, const InlinePart& y) {
                          return x.path == y.path && x.contentId == y.contentId &&
                                 x.contentType == y.contentType;
                      });
}

} // namespace

std::string WithLfLineEnds(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\r')
            out += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n')
            out += '\n';
    }
    return out;
}

bool PrepareTextLines(std::string_view text, std::size_t limit, const std::string& source,
                      std::vector<std::string>& lines, std::vector<std::string>& warnings,
                      std::string& error)
{
    lines.clear();
    std::vector<std::size_t> leading;
    std::vector<std::size_t> trailing;
    std::vector<std::size_t> broken;
    bool signature = false;
    const auto refuseMarker = [&](std::string_view piece, std::size_t number)
    {
        error = LineName(source, number) + " reads as the message file's own line " +
                std::string(piece) + ", which would end the body there; it cannot be written";
        return false;
    };

    std::size_t begin = 0;
    for (std::size_t number = 1; begin <= text.size(); ++number)
    {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        const std::string_view trimmed = base::Trim(line);
        if (IsMessageFileMarker(trimmed))
            return refuseMarker(trimmed, number);
        if (!trimmed.empty() && base::IsBlankByte(line.front()))
            leading.push_back(number);
        if (!trimmed.empty() && base::IsBlankByte(line.back()))
        {
            trailing.push_back(number);
            signature = signature || trimmed == "--";
        }
        if (trimmed.size() <= limit)
        {
            lines.emplace_back(trimmed);
            continue;
        }

        // Broken at the last blank that keeps each piece within the limit.
        broken.push_back(number);
        std::string_view rest = trimmed;
        while (rest.size() > limit)
        {
            std::size_t cut = limit;
            while (cut > 0 && !base::IsBlankByte(rest[cut]))
                --cut;
            if (cut == 0)
            {
                error = LineName(source, number) + " has more than " + std::to_string(limit) +
                        " bytes without a blank (from \"" +
                        std::string(rest.substr(0, kQuotedBytes)) +
                        "...\"), more than a message file line holds";
                return false;
            }
            const std::string_view piece = base::TrimRight(rest.substr(0, cut));
            if (IsMessageFileMarker(piece))
                return refuseMarker(piece, number);
            lines.emplace_back(piece);
            rest = base::TrimLeft(rest.substr(cut));
        }
        if (IsMessageFileMarker(rest))
            return refuseMarker(rest, number);
        lines.emplace_back(rest);
    }

    if (!leading.empty())
        warnings.push_back(LinesWarning(source, leading, kLeadingBlanks));
    if (!trailing.empty())
        warnings.push_back(
            LinesWarning(source, trailing,
                         std::string(kTrailingBlanks) + (signature ? kSignatureSeparator : "")));
    if (!broken.empty())
    {
        std::string what = kBrokenLines;
        what.replace(what.find("%u"), 2, std::to_string(limit));
        warnings.push_back(LinesWarning(source, broken, what));
    }
    return true;
}

bool WriteMessageFile(const MessageContent& content, const std::string& listId,
                      const MessageFileSources& sources, std::string& file,
                      std::vector<std::string>& warnings, std::string& error)
{
    // 1. The info lines: the subject is the one that must hold something.
    const std::string subject(base::Trim(content.subject));
    const std::string listName(base::Trim(content.listName));
    const std::string id(base::Trim(listId));
    if (!CheckEntryLine(subject, "the subject", error))
        return false;
    if ((!listName.empty() && !CheckEntryLine(listName, "the list name", error)) ||
        (!id.empty() && !CheckEntryLine(id, "the list's LISTID", error)))
        return false;

    // 2. The bodies.
    std::vector<std::string> textLines;
    std::vector<std::string> htmlLines;
    if (!PrepareTextLines(WithLfLineEnds(content.textBody), kMessageFileLineLimit, sources.text,
                          textLines, warnings, error) ||
        !BreakHtmlLines(WithLfLineEnds(content.htmlBody), kMessageFileLineLimit, sources.html,
                        htmlLines, error))
        return false;
    // Empty lines that end a body are dropped by the reader anyway.
    for (std::vector<std::string>* body : {&textLines, &htmlLines})
        while (!body->empty() && body->back().empty())
            body->pop_back();
    const std::string textBody = Joined(textLines);
    const std::string htmlBody = Joined(htmlLines);
    if (textBody.empty() && htmlBody.empty())
    {
        error = "the message has no body: its text and its HTML are empty";
        return false;
    }

    // 3. The entries.
    for (const std::string& path : content.attachmentPaths)
        if (!CheckEntryLine(path, "the path of an attachment", error))
            return false;
    for (const InlinePart& part : content.inlineParts)
        if (!CheckEntryLine(part.path, "the path of an inline part", error) ||
            !CheckEntryLine(part.contentId, "the content ID of " + part.path, error) ||
            !CheckEntryLine(part.contentType, "the content type of " + part.path, error))
            return false;

    // 4. The file.
    std::vector<std::string> lines = {
        std::string(kInfoMarker), id, subject, listName, kInfoLine4, kRecipientTemplate,
        std::string(kTextMarker)};
    lines.insert(lines.end(), textLines.begin(), textLines.end());
    lines.emplace_back(kHtmlMarker);
    lines.insert(lines.end(), htmlLines.begin(), htmlLines.end());
    lines.emplace_back(kFileMarker);
    for (const std::string& path : content.attachmentPaths)
        lines.insert(lines.end(), {path, LastPathComponent(path), kAttachmentFlag});
    lines.emplace_back(kCidMarker);
    for (const InlinePart& part : content.inlineParts)
        lines.insert(lines.end(),
                     {part.path, part.contentId, part.contentType, LastPathComponent(part.path)});
    std::string text;
    for (const std::string& line : lines)
        text += line + kLineEnd;

    // 5. Read back as the engine reads it.
    MessageContent readBack;
    if (!readBack.Parse(text) || readBack.subject != subject || readBack.listName != listName ||
        readBack.textBody != textBody || readBack.htmlBody != htmlBody ||
        readBack.attachmentPaths != content.attachmentPaths ||
        !SameParts(readBack.inlineParts, content.inlineParts))
    {
        error = "the message file would not read back as written" +
                (readBack.GetError().empty() ? std::string() : ": " + readBack.GetError());
        return false;
    }
    file = std::move(text);
    return true;
}

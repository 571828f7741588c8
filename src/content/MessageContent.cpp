#include "content/MessageContent.h"

#include "base/TextPieces.h"
#include "content/MessageFileMarkers.h"
#include "platform/Files.h"

namespace
{
// The manager's read buffer: 999 bytes of a line at a time, the rest is the next line.
constexpr size_t kMaxLinePiece = 999;
// Lines between the INFO marker and the text body: line 2 is the subject, 3 the list name.
constexpr int kInfoLines = 5;

// Byte-order marks (Unicode section 23.8): UTF-8 is skipped, since the rest of such a file
// reads as bytes like any other; UTF-16 in either byte order is refused, since every marker
// and every line would be read with NUL bytes between its characters.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";

constexpr const char* kUtf16Error = "is UTF-16 (it starts with a byte-order mark); save it as "
                                    "ANSI or UTF-8";
constexpr const char* kMarkerMissingError = "has no line ";

// The message file line by line: pieces of at most 999 bytes, trimmed, and an empty line
// for every read once the end has been reached.
class CMessageLines
{
public:
    explicit CMessageLines(std::string_view text) : m_source{text} {}

    std::string Next()
    {
        std::string piece;
        base::ReadTextPiece(m_source, kMaxLinePiece, piece, m_bAtEnd);
        return std::string(base::Trim(piece));
    }

    // True once a read has run into the end of the file.
    bool AtEnd() const { return m_bAtEnd; }

    // False when the end came first.
    bool SkipPast(std::string_view marker)
    {
        while (!m_bAtEnd)
        {
            if (Next() == marker)
                return true;
        }
        return false;
    }

    // The lines up to `marker` (or the end), each followed by one LF, trailing white space
    // of the whole removed. `found` tells whether the marker ended it.
    std::string BodyUpTo(std::string_view marker, bool& found)
    {
        std::string body;
        found = false;
        while (!m_bAtEnd)
        {
            const std::string line = Next();
            if (line == marker)
            {
                found = true;
                break;
            }
            body += line;
            body += '\n';
        }
        body.resize(base::TrimRight(body).size());
        return body;
    }

private:
    base::StringByteSource m_source;
    bool m_bAtEnd = false;
};
} // namespace

bool MessageContent::Load(const std::string& path)
{
    std::string text;
    if (!platform::ReadWholeFile(path, text))
    {
        m_strError = "cannot open " + path;
        return false;
    }
    MessageContent parsed;
    if (!parsed.Parse(text))
    {
        m_strError = path + " " + parsed.m_strError;
        return false;
    }
    *this = std::move(parsed);
    return true;
}

bool MessageContent::Parse(std::string_view text)
{
    subject.clear();
    listName.clear();
    textBody.clear();
    htmlBody.clear();
    attachmentPaths.clear();
    inlineParts.clear();
    m_strError.clear();

    if (text.starts_with(kUtf16LittleEndianMark) || text.starts_with(kUtf16BigEndianMark))
    {
        m_strError = kUtf16Error;
        return false;
    }
    if (text.starts_with(kUtf8Mark))
        text.remove_prefix(kUtf8Mark.size());

    CMessageLines lines(text);
    // The first marker that was looked for and not found; the reading goes on regardless, so
    // that the content shows what was there.
    std::string_view missing;
    const auto need = [&missing](bool found, std::string_view marker)
    {
        if (!found && missing.empty())
            missing = marker;
    };

    need(lines.SkipPast(kInfoMarker), kInfoMarker);
    for (int i = 1; i <= kInfoLines; ++i)
    {
        std::string line = lines.Next();
        if (i == 2)
            subject = std::move(line);
        else if (i == 3)
            listName = std::move(line);
    }
    need(lines.SkipPast(kTextMarker), kTextMarker);
    bool found = false;
    textBody = lines.BodyUpTo(kHtmlMarker, found);
    need(found, kHtmlMarker);
    htmlBody = lines.BodyUpTo(kFileMarker, found);
    need(found, kFileMarker);

    // Groups of three lines (attachments) and, after the CID marker, of four (inline
    // parts). A group with an empty line is dropped whole; the next group starts right
    // after it, without looking for the real start of an entry.
    bool inlineMode = false;
    while (!lines.AtEnd())
    {
        std::string first = lines.Next();
        if (first == kCidMarker)
        {
            inlineMode = true;
            first = lines.Next();
        }
        if (!inlineMode)
        {
            const std::string second = lines.Next();
            const std::string third = lines.Next();
            if (!first.empty() && !second.empty() && !third.empty())
                attachmentPaths.push_back(std::move(first));
            continue;
        }
        InlinePart part{std::move(first), lines.Next(), lines.Next()};
        const std::string fourth = lines.Next();
        if (part.path.empty() || part.contentId.empty() || part.contentType.empty() ||
            fourth.empty())
            continue;
        // A fourth line that ran into the end of the file had no line end: the entry
        // is incomplete and nothing follows it.
        if (lines.AtEnd())
            break;
        inlineParts.push_back(std::move(part));
    }

    if (missing.empty())
        return true;
    m_strError = std::string(kMarkerMissingError) + std::string(missing);
    return false;
}

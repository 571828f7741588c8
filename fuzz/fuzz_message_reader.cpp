// Message-file reader on arbitrary text: the same content whether the lines end in LF or
// CR LF, and every entry line within the reader's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/TextPieces.h"
#include "content/MessageContent.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool Same(const MessageContent& a, const MessageContent& b)
{
    if (a.inlineParts.size() != b.inlineParts.size())
        return false;
    for (size_t i = 0; i < a.inlineParts.size(); ++i)
        if (a.inlineParts[i].path != b.inlineParts[i].path ||
            a.inlineParts[i].contentId != b.inlineParts[i].contentId ||
            a.inlineParts[i].contentType != b.inlineParts[i].contentType)
            return false;
    return a.subject == b.subject && a.listName == b.listName && a.textBody == b.textBody &&
           a.htmlBody == b.htmlBody && a.attachmentPaths == b.attachmentPaths;
}

void CheckLine(const std::string& line)
{
    Check(!line.empty() && line.size() <= 999 && line.find('\n') == std::string::npos);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    MessageContent plain;
    plain.Parse(text);
    for (const std::string& path : plain.attachmentPaths)
        CheckLine(path);
    for (const InlinePart& part : plain.inlineParts)
    {
        CheckLine(part.path);
        CheckLine(part.contentId);
        CheckLine(part.contentType);
    }
    Check(plain.textBody.empty() || !base::IsBlankByte(plain.textBody.back()));
    Check(plain.htmlBody.empty() || !base::IsBlankByte(plain.htmlBody.back()));

    std::string crlf;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            crlf += '\r';
        crlf += text[i];
    }
    MessageContent converted;
    converted.Parse(crlf);
    Check(Same(plain, converted));
    return 0;
}

#include "transport/SmtpReply.h"

#include <algorithm>

namespace
{

constexpr std::string_view kLineEnd = "\r\n";
constexpr const char* kTextMixedCodes = "Reply lines with different codes: ";
constexpr const char* kReplyLineSeparator = " / ";

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A number of 1 to 3 digits at `pos`, advancing it; -1 without one (RFC 3463 section 2 allows
// 1-3 digits for the subject and the detail, one for the class).
int ReadNumber(std::string_view text, std::size_t& pos, std::size_t maxDigits)
{
    int value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && digits < maxDigits && text[pos] >= '0' && text[pos] <= '9')
    {
        value = value * 10 + (text[pos++] - '0');
        ++digits;
    }
    return digits == 0 ? -1 : value;
}

} // namespace

int SmtpReplyCode(std::string_view line)
{
    if (line.size() < 3)
        return -1;
    int code = 0;
    for (int i = 0; i < 3; ++i)
    {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

bool IsWholeSmtpReply(std::string_view reply)
{
    const std::size_t start = reply.rfind(kLineEnd);
    const std::string_view last = start == std::string_view::npos ? reply : reply.substr(start + 2);
    return !(last.size() >= 4 && SmtpReplyCode(last) >= 0 && last[3] == '-');
}

SmtpReply ParseSmtpReply(std::string_view reply)
{
    const std::size_t end = reply.rfind(kLineEnd);
    const std::size_t lastStart = end == std::string_view::npos ? 0 : end + 2;
    SmtpReply parsed;
    parsed.last = reply.substr(lastStart);
    parsed.code = SmtpReplyCode(parsed.last);
    for (std::size_t start = 0; start < lastStart;)
    {
        const std::size_t lineEnd = reply.find(kLineEnd, start);
        parsed.sameCodes =
            parsed.sameCodes && SmtpReplyCode(reply.substr(start, lineEnd - start)) == parsed.code;
        start = lineEnd + 2;
    }
    return parsed;
}

std::string MixedCodesText(std::string_view reply)
{
    std::string shown = kTextMixedCodes;
    for (std::size_t start = 0;;)
    {
        const std::size_t end = reply.find(kLineEnd, start);
        shown += reply.substr(start, end - start);
        if (end == std::string_view::npos)
            break;
        shown += kReplyLineSeparator;
        start = end + 2;
    }
    return shown;
}

bool OffersExtension(std::string_view ehloReply, std::string_view keyword)
{
    return ExtensionParameters(ehloReply, keyword).has_value();
}

std::optional<std::string_view> ExtensionParameters(std::string_view ehloReply,
                                                    std::string_view keyword)
{
    auto equalsKeyword = [keyword](std::string_view word)
    {
        return word.size() == keyword.size() &&
               std::equal(word.begin(), word.end(), keyword.begin(),
                          [](char a, char b) { return Upper(a) == Upper(b); });
    };
    std::size_t start = 0;
    while (start <= ehloReply.size())
    {
        const std::size_t end = std::min(ehloReply.find(kLineEnd, start), ehloReply.size());
        const std::string_view line = ehloReply.substr(start, end - start);
        if (line.size() > 4)
        {
            const std::string_view rest = line.substr(4);
            const std::size_t blank = rest.find(' ');
            if (equalsKeyword(rest.substr(0, blank)))
            {
                if (blank == std::string_view::npos)
                    return std::string_view();
                const std::string_view parameters = rest.substr(blank);
                return parameters.substr(
                    std::min(parameters.find_first_not_of(' '), parameters.size()));
            }
        }
        start = end + 2;
    }
    return std::nullopt;
}

bool SaysTooLarge(std::string_view reply)
{
    constexpr std::string_view kTooBig = "5.3.4";
    // "552 5.3.4 ...": the code, a blank, then the enhanced code and a blank or the end.
    constexpr std::size_t kEnhancedAt = 4;
    if (reply.starts_with(kSmtpTextTooLarge))
        return true;
    const SmtpReply parsed = ParseSmtpReply(reply);
    if (parsed.code < 500 || parsed.code > 599 || parsed.last.size() < kEnhancedAt)
        return false;
    const std::string_view rest = parsed.last.substr(kEnhancedAt);
    return rest.starts_with(kTooBig) &&
           (rest.size() == kTooBig.size() || rest[kTooBig.size()] == ' ');
}

std::optional<EnhancedStatus> ReplyEnhancedStatus(std::string_view reply)
{
    // "250 2.1.5 Ok": the code, a blank or a hyphen, the enhanced code, a blank or the end.
    constexpr std::size_t kEnhancedAt = 4;
    const SmtpReply parsed = ParseSmtpReply(reply);
    if (parsed.code < 0 || parsed.last.size() <= kEnhancedAt)
        return std::nullopt;
    const std::string_view line = parsed.last;
    std::size_t pos = kEnhancedAt;
    EnhancedStatus status;
    status.klass = ReadNumber(line, pos, 1);
    if (status.klass != parsed.code / 100 || pos >= line.size() || line[pos++] != '.')
        return std::nullopt;
    status.subject = ReadNumber(line, pos, 3);
    if (status.subject < 0 || pos >= line.size() || line[pos++] != '.')
        return std::nullopt;
    status.detail = ReadNumber(line, pos, 3);
    if (status.detail < 0 || (pos < line.size() && line[pos] != ' '))
        return std::nullopt;
    return status;
}

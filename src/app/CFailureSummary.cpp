#include "app/CFailureSummary.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/CsvText.h"

#include "app/LogText.h"
#include "transport/SmtpReply.h"

namespace
{

constexpr const char* kGroupLine = "%s: %d %s";
constexpr const char* kCsvHeader = "address,name,pass,last reply\r\n";
constexpr std::size_t kCodeLength = 3;

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// "5.1.1" at the start of `text` (RFC 3463: class, subject of up to 3 digits, detail of up to
// 3 digits); its length, or 0.
std::size_t EnhancedCodeLength(const std::string& text)
{
    constexpr std::size_t kMaxPartDigits = 3;
    if (text.size() < 5 || (text[0] != '2' && text[0] != '4' && text[0] != '5') || text[1] != '.')
        return 0;
    std::size_t at = 2;
    for (int part = 0; part < 2; ++part)
    {
        const std::size_t start = at;
        while (at < text.size() && IsDigit(text[at]) && at - start < kMaxPartDigits)
            ++at;
        if (at == start || (part == 0 && (at >= text.size() || text[at] != '.')))
            return 0;
        if (part == 0)
            ++at;
    }
    return at == text.size() || text[at] == ' ' ? at : 0;
}

} // namespace

void CFailureSummary::Failed(const std::string& address, const std::string& name, int pass,
                             const std::string& cause)
{
    m_failures[address] = {address, name, pass, cause};
}

std::string CFailureSummary::GroupOf(const std::string& cause)
{
    const bool coded =
        SmtpReplyCode(cause) >= 0 &&
        (cause.size() == kCodeLength || cause[kCodeLength] == ' ' || cause[kCodeLength] == '-');
    if (coded)
    {
        const std::string rest =
            cause.size() > kCodeLength + 1 ? cause.substr(kCodeLength + 1) : "";
        const std::size_t enhanced = EnhancedCodeLength(rest);
        return cause.substr(0, kCodeLength) + (enhanced > 0 ? " " + rest.substr(0, enhanced) : "");
    }
    return cause.substr(0, cause.find(':'));
}

std::vector<std::string> CFailureSummary::GroupLines() const
{
    std::map<std::string, int> counts;
    for (const auto& [address, failure] : m_failures)
        ++counts[GroupOf(failure.cause)];
    std::vector<std::pair<std::string, int>> groups(counts.begin(), counts.end());
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> lines;
    for (const auto& [group, count] : groups)
        lines.push_back(
            FormatText(kGroupLine, group.c_str(), count, count == 1 ? "member" : "members"));
    return lines;
}

std::string CFailureSummary::CsvText() const
{
    std::string text = kCsvHeader;
    for (const auto& [address, failure] : m_failures)
        text += CsvField(failure.address) + "," + CsvField(failure.name) + "," +
                std::to_string(failure.pass) + "," + CsvField(failure.cause) + "\r\n";
    return text;
}

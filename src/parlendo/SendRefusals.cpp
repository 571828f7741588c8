/*
 * Reads the CSV text of a failure list record by record and judges the replies in it.
 * ReadFailureList moves one position through the text, which NextRecord advances past each record,
 * and hands on two fields of each. IsRefusedForGood stands apart and looks at a single reply.
 */
#include "parlendo/SendRefusals.h"

#include <vector>

#include "base/CsvText.h"

namespace
{

constexpr std::size_t kAddressField = 0;
constexpr std::size_t kReplyField = 3;
constexpr std::string_view kHeaderStart = "address,";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One record of RFC 4180 text from `at`; false when a quote is left open.
bool NextRecord(std::string_view text, std::size_t& at, std::vector<std::string>& fields)
{
    // There is at least one field, so a blank line gives a single empty one.
    fields.assign(1, std::string());
    bool quoted = false;
    while (at < text.size())
    {
        const char c = text[at++];
        if (quoted)
        {
            if (c != '"')
                fields.back() += c;
            else if (at < text.size() && text[at] == '"')
                fields.back() += text[at++];
            else
                quoted = false;
        }
        else if (c == '"')
            quoted = true;
        else if (c == ',')
            fields.emplace_back();
        else if (c == '\n')
            break;
        else if (c != '\r')
            fields.back() += c;
    }
    return !quoted;
}

} // namespace

bool ReadFailureList(
    std::string_view text,
    const std::function<void(const std::string& address, const std::string& reply)>& each)
{
    std::size_t at = text.starts_with(kHeaderStart) ? text.find('\n') : 0;
    // A header without a line end has no records after it, which is no error.
    if (at == std::string_view::npos)
        return true;
    if (at > 0)
        ++at;
    std::vector<std::string> fields;
    while (at < text.size())
    {
        // Records before the open quote have already gone to `each` when false is returned.
        if (!NextRecord(text, at, fields))
            return false;
        // Shorter records, blank lines among them, are skipped.
        if (fields.size() > kReplyField)
            each(std::string(WithoutFormulaMark(fields[kAddressField])),
                 std::string(WithoutFormulaMark(fields[kReplyField])));
    }
    return true;
}

// The shortest match, "550 5.1.1", has 9 characters, and the enhanced code starts at index 4.
bool IsRefusedForGood(std::string_view reply)
{
    // "550 5.1.1 ..." or "550-5.1.1 ..." (the last line of a multi-line reply is kept whole).
    if (reply.size() < 9 || reply[0] != '5' || !IsDigit(reply[1]) || !IsDigit(reply[2]) ||
        (reply[3] != ' ' && reply[3] != '-'))
        return false;
    const std::string_view code = reply.substr(4);
    return code.starts_with("5.1.") && code.size() > 4 && IsDigit(code[4]);
}

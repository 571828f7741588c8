#include "parlendo/ReturnedMessageBounceText.h"

#include <algorithm>
#include <string>

#include "base/TextPieces.h"
#include "content/UnsubscribeLink.h"
#include "parlendo/ReturnedMessageCodes.h"
#include "parlendo/ReturnedMessageText.h"

namespace
{

// A bounce's own text is a few kilobytes; the copy of the message after it need not be read.
constexpr std::size_t kMaxReadText = 256 * 1024;
// A server's answer runs over a few lines; an entry is read this far.
constexpr std::size_t kMaxEntryBytes = 4096;

struct Entry
{
    std::string address;
    std::string text;
};

bool EndsBareAddress(char c)
{
    return base::IsBlankByte(c) || c == ':' || c == ',' || c == ';';
}

bool IsAddress(std::string_view word)
{
    const std::size_t at = word.rfind('@');
    return at != std::string_view::npos && at > 0 && at + 1 < word.size() &&
           word.size() <= kMaxAddressLength && !HasControlBytes(word);
}

// The address a line starts with, in angle brackets or bare, followed by the end of the line,
// a blank or a colon; empty if it starts with none.
std::string LeadingAddress(std::string_view line)
{
    line = base::TrimLeft(line);
    std::size_t end = 0;
    std::string_view address;
    if (line.starts_with('<'))
    {
        end = line.find('>');
        if (end == std::string_view::npos)
            return {};
        address = line.substr(1, end - 1);
        ++end;
    }
    else
    {
        while (end < line.size() && !EndsBareAddress(line[end]))
            ++end;
        address = line.substr(0, end);
        // "ann@example.org... User unknown": the dots are the server's, not the address's.
        while (address.ends_with('.'))
            address.remove_suffix(1);
    }
    const bool ends = end >= line.size() || base::IsBlankByte(line[end]) || line[end] == ':';
    return ends && IsAddress(address) ? std::string(address) : std::string();
}

std::vector<Entry> SplitEntries(std::string_view text)
{
    std::vector<Entry> entries;
    bool open = false;
    for (std::size_t pos = 0; pos < text.size();)
    {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (base::Trim(line).empty())
        {
            open = false;
            continue;
        }
        if (std::string address = LeadingAddress(line); !address.empty())
        {
            entries.push_back({std::move(address), {}});
            open = true;
        }
        if (open && entries.back().text.size() < kMaxEntryBytes)
            entries.back().text.append(line).append(" ");
    }
    return entries;
}

// The entry's code, looked for after its address: a code in the address itself is none.
std::string EntryCode(const Entry& entry)
{
    const std::size_t after = entry.text.find(entry.address);
    const std::string_view rest =
        std::string_view(entry.text)
            .substr(after == std::string::npos ? 0 : after + entry.address.size());
    return FindFailureCode(rest);
}

bool Named(const std::vector<ReturnedRecipient>& recipients, const std::string& address)
{
    return std::any_of(recipients.begin(), recipients.end(),
                       [&](const ReturnedRecipient& r) { return r.address == address; });
}

} // namespace

std::vector<ReturnedRecipient> FindFailedRecipients(std::string_view text)
{
    std::vector<ReturnedRecipient> recipients;
    for (const Entry& entry : SplitEntries(text.substr(0, kMaxReadText)))
    {
        const std::string code = EntryCode(entry);
        if (code.empty() || Named(recipients, entry.address))
            continue;
        ReturnedRecipient recipient;
        recipient.address = entry.address;
        recipient.status = code;
        recipient.fate = FateOfCode(code);
        recipient.diagnostic = ShownText(entry.text);
        recipients.push_back(std::move(recipient));
    }
    return recipients;
}

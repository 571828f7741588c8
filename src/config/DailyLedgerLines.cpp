#include "config/DailyLedgerLines.h"

#include <algorithm>
#include <charconv>

namespace ledgerlines
{

namespace
{

// Eighteen digits hold every time until long after the sun has gone; more is no time this
// ledger wrote, and stays within a 64-bit number.
constexpr std::size_t kMaxDigits = 18;
// The part of a line that is not a time shown in a message.
constexpr std::size_t kShownBytes = 40;

bool ParseTime(std::string_view line, Seconds& time)
{
    if (line.empty() || line.size() > kMaxDigits ||
        !std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::from_chars(line.data(), line.data() + line.size(), time).ec == std::errc();
}

// "-" and a time: a message counted on its way that was not sent.
bool ParseTakenBack(std::string_view line, Seconds& time)
{
    return line.size() > 1 && line.front() == '-' && ParseTime(line.substr(1), time);
}

// Removes the last of `kept` that is `time`; false when there is none.
bool RemoveLast(std::vector<Seconds>& kept, Seconds time)
{
    const auto found = std::find(kept.rbegin(), kept.rend(), time);
    if (found == kept.rend())
        return false;
    kept.erase(std::next(found).base());
    return true;
}

std::string Shown(std::string_view line)
{
    std::string shown;
    for (const char c : line.substr(0, kShownBytes))
        shown += c >= ' ' && c < 0x7f ? c : '?';
    return shown;
}

} // namespace

bool Read(Seconds now, std::string_view text, bool strict, Reading& reading)
{
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();)
    {
        std::size_t end = text.find('\n', start);
        const bool ended = end != std::string_view::npos;
        if (!ended)
            end = text.size();
        ++number;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        Seconds time = 0;
        const bool takenBack = ParseTakenBack(line, time);
        const bool isTime = takenBack || ParseTime(line, time);
        // A last line without its end that is no time is an append cut short: it is left for
        // a later look, and the next line written ends it.
        if (!ended && !isTime)
            break;
        start = ended ? end + 1 : end;
        reading.whole = start;
        if (line.empty())
            continue;
        if (!isTime)
        {
            if (strict)
            {
                reading.badLine = number;
                reading.badText = Shown(line);
                return false;
            }
            reading.unread.push_back(Shown(line));
            continue;
        }
        if (now - time >= kDay)
            continue;
        if (takenBack)
        {
            if (time - now <= kDay && !RemoveLast(reading.kept, time))
                reading.takenBack.push_back(time);
            continue;
        }
        if (time - now > kDay)
        {
            ++reading.ahead;
            reading.latestAhead = std::max(reading.latestAhead, time);
            continue;
        }
        reading.kept.push_back(time);
    }
    return true;
}

std::size_t CountWithinDay(const std::vector<Seconds>& sorted, Seconds now)
{
    // The day's times are those after now - kDay, found by halving.
    const auto first = std::upper_bound(sorted.begin(), sorted.end(), now - kDay);
    return static_cast<std::size_t>(sorted.end() - first);
}

Seconds FreesAt(const std::vector<Seconds>& sorted, Seconds now, std::size_t cap,
                std::size_t underWay)
{
    const std::size_t count = CountWithinDay(sorted, now);
    if (count + underWay < cap)
        return now;
    // The day's times are the last `count`, and the messages under way become times now: once
    // the oldest `leave` of all these have left the day, the count is below the cap.
    const std::size_t leave = count + underWay - cap + 1;
    if (leave <= count)
        return sorted[sorted.size() - count + leave - 1] + kDay;
    return now + kDay;
}

} // namespace ledgerlines

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lines of a list's daily ledger "<DATADIR>ledger/<list file name>.sent": one line per
// message that the list's server accepted or that is on its way to it, its time in whole
// seconds since 1970 (UTC), ended by LF or CR LF. A message counted on its way and then not
// sent after all is taken back by a line "-" and the same time: the line of a message on its
// way is written before it goes, so that a run killed meanwhile leaves it counted. What the lines
// say, apart from how the file is shared: the send run's ledger reads them from a file it shares
// with other runs, a look at a job's state from a plain read.
namespace ledgerlines
{

using Seconds = std::int64_t;
inline constexpr Seconds kDay = 24 * 60 * 60;

// What a reading of the lines found.
struct Reading
{
    std::vector<Seconds> kept;       // the times of the day, in the text's order
    std::vector<Seconds> takenBack;  // the day's times taken back that the text did not hold
    std::size_t whole = 0;           // the bytes of the lines read whole
    std::size_t ahead = 0;           // lines more than a day ahead
    Seconds latestAhead = 0;         // the latest of them
    std::vector<std::string> unread; // lines that are not times, as shown (when not strict)
    std::size_t badLine = 0;         // a strict reading that failed: the number of the line ...
    std::string badText;             // ... and the line as shown
};

// Reads the lines of `text` as of `now`: times a day old or older and blank lines are left
// out, times more than a day ahead are counted apart. A line taking a time back removes the
// last kept line of that time, or is listed in `takenBack` for an earlier reading to apply. A last
// line without its end that is no time is an append cut short: it is left for a later look (outside
// `whole`). Any other line that is no time fails a `strict` reading (false, with `badLine` and
// `badText`) and is listed in `unread` otherwise.
bool Read(Seconds now, std::string_view text, bool strict, Reading& reading);

// The times of `sorted` (in ascending order) within the day before `now`.
std::size_t CountWithinDay(const std::vector<Seconds>& sorted, Seconds now);

// When the count of the day, with `underWay` messages about to be added now, falls below
// `cap` (`now` when it already is below).
Seconds FreesAt(const std::vector<Seconds>& sorted, Seconds now, std::size_t cap,
                std::size_t underWay);

} // namespace ledgerlines

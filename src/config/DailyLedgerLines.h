#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lines of a list's daily ledger "<DATADIR>ledger/<list file name>.sent": one line per
// message the list's server accepted, its time in whole seconds since 1970 (UTC), ended by LF
// or CR LF. What the lines say, apart from how the file is shared: the send run's ledger reads
// them from a file it shares with other runs, a look at a job's state from a plain read.
namespace ledgerlines
{

using Seconds = std::int64_t;
inline constexpr Seconds kDay = 24 * 60 * 60;

// What a reading of the lines found.
struct Reading
{
    std::vector<Seconds> kept;       // the times of the day, in the text's order
    std::size_t whole = 0;           // the bytes of the lines read whole
    std::size_t ahead = 0;           // lines more than a day ahead
    Seconds latestAhead = 0;         // the latest of them
    std::vector<std::string> unread; // lines that are not times, as shown (when not strict)
    std::size_t badLine = 0;         // a strict reading that failed: the number of the line ...
    std::string badText;             // ... and the line as shown
};

// Reads the lines of `text` as of `now`: times a day old or older and blank lines are left
// out, times more than a day ahead are counted apart. A last line without its end that is no
// time is an append cut short: it is left for a later look (outside `whole`). Any other line
// that is no time fails a `strict` reading (false, with `badLine` and `badText`) and is listed
// in `unread` otherwise.
bool Read(Seconds now, std::string_view text, bool strict, Reading& reading);

// The times of `sorted` (in ascending order) within the day before `now`.
std::size_t CountWithinDay(const std::vector<Seconds>& sorted, Seconds now);

// When the count of the day, with `underWay` messages about to be added now, falls below
// `cap` (`now` when it already is below).
Seconds FreesAt(const std::vector<Seconds>& sorted, Seconds now, std::size_t cap,
                std::size_t underWay);

} // namespace ledgerlines

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/RegularFile.h"

// The messages sent through one list's server in the last 24 hours, kept across runs and jobs
// so that a daily cap holds whatever job sends: a small file in the data directory with one
// line per accepted message, its time in whole seconds since 1970 (UTC). Lines are appended
// as messages are accepted; the file is rewritten whole (atomically) only when it is loaded,
// without the lines older than a day. Not locked: its owner serialises the calls.
class CDailyLedger
{
public:
    using Seconds = std::int64_t;
    static constexpr Seconds kDay = 24 * 60 * 60;

    explicit CDailyLedger(std::string path) : m_strPath(std::move(path)) {}

    const std::string& Path() const { return m_strPath; }

    // Reads the file (a missing one is empty), keeps the lines of the day before `now` and
    // opens the file for appending. A last line cut short (a kill in the middle of an append)
    // is dropped; any other line that is not a time fails the load. False with the reason.
    bool Load(Seconds now, std::string& error);
    // The messages of the day before `now`.
    std::size_t CountWithinDay(Seconds now) const;
    // When the count of the day, with `underWay` messages about to be added now, falls below
    // `cap` (at once when it already is below).
    Seconds FreesAt(Seconds now, std::size_t cap, std::size_t underWay = 0) const;
    // Records a message accepted at `now`. False with the reason.
    bool Add(Seconds now, std::string& error);
    // Syncs the appended lines to the disk. False when that fails.
    bool Sync();

private:
    std::string m_strPath;
    std::vector<Seconds> m_times; // oldest first, in order (counting halves the range)
    platform::FilePtr m_pFile;
};

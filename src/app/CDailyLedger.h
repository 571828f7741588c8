#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/CSharedFile.h"

#include "config/DailyLedgerLines.h"

// The messages sent through one list's server in the last 24 hours, kept across runs and jobs
// so that a daily cap holds whatever job sends: a small file in the data directory with one
// line per accepted message, its time in whole seconds since 1970 (UTC).
//
// Every run of the list's jobs shares the file while it runs, taking turns under its lock: in
// each turn a run reads the lines the others appended since its last look (only the new end of
// the file) and then takes a place for a message or appends the line of an accepted one. A
// place is a line written when it is taken, before its message goes, so that a run killed with
// messages on their way leaves them counted: the ledger counts at least every message the
// server took. A place given up (the message was not sent) is taken back by a line of its own.
// While a place is held it is also a lock of its own on the file, so that a run whose day is
// full can tell whether places may still be given up (wait) or not (the day is full); a run
// that dies frees its locks and leaves its lines. The file is rewritten without the lines that
// left the day only when it is loaded by a run that finds no other run using it.
class CDailyLedger
{
public:
    using Seconds = std::int64_t;
    static constexpr Seconds kDay = ledgerlines::kDay;

    // What the day's places allow a message about to start.
    enum class Place
    {
        Free,     // a place is free (and taken, when asked)
        UnderWay, // the day's last places are held by messages under way, here or in other runs
        Full,     // the day's lines fill the cap
    };

    explicit CDailyLedger(std::string path) : m_strPath(std::move(path)) {}

    const std::string& Path() const { return m_strPath; }

    // Opens the file (creating it and its folder when missing; a symbolic link in place of
    // either is refused and named) and reads it: the lines of the day before `now` are kept;
    // older ones, ones more than a day ahead of `now` (noted once, see TakeNotes) and blank
    // ones are left out. Lines may end in CR LF. A last line cut short (a kill in the middle of
    // an append) is left out; any other line that is not a time fails the load. False with the
    // reason.
    bool Load(Seconds now, std::string& error);
    // The notes about the file gathered since the last call, for the run's log: lines left out
    // for being ahead of the clock (a clock that was wrong once must not hold the list back for
    // ever), lines of other runs that could not be read.
    std::vector<std::string> TakeNotes() { return std::exchange(m_notes, {}); }

    // The messages of the day before `now`, as of the last look at the file.
    std::size_t CountWithinDay(Seconds now) const;
    // When the count of the day, with `underWay` messages about to be added now, falls below
    // `cap` (at once when it already is below).
    Seconds FreesAt(Seconds now, std::size_t cap, std::size_t underWay = 0) const;

    // In one turn: catches up with the file, then whether a message may start at `now` within
    // `cap` messages a day, counting the places held by messages under way in every run. With
    // `take`, a free place is taken (its line written) and held until GiveUpPlace or FillPlace.
    Place TakePlace(Seconds now, std::size_t cap, bool take);
    // The places this ledger holds.
    std::size_t PlacesHeld() const { return m_places.size(); }
    // A message that holds a place will not be accepted after all: a place is free again (its
    // line taken back).
    void GiveUpPlace();

    // Records a message accepted at `now` with a line at the end of the file. False with the
    // reason.
    bool Add(Seconds now, std::string& error);
    // Records a message that held a place: its line, written when the place was taken, stays
    // (without a place held, a line for `now` is added). False with the reason when the line
    // could not be written.
    bool FillPlace(Seconds now, std::string& error);
    // Syncs the appended lines to the disk. False when that fails.
    bool Sync();

private:
    // What a read of lines from the file found.
    using Reading = ledgerlines::Reading;

    // Reads the lines of `text`; a line that is not a time fails a `strict` read (with the
    // reason) and is noted otherwise.
    bool Read(Seconds now, const std::string& text, bool strict, Reading& reading,
              std::string& error);
    // Takes in what a read of `text`, from the end of the last look on, found.
    void Keep(const std::string& text, const Reading& reading);
    // In the turn: reads what other runs added since the last look.
    bool CatchUp(Seconds now, std::string& error);
    // In the turn (`inTurn`: it could be taken): appends the line of a message accepted at `now`.
    bool Append(Seconds now, bool inTurn, std::string& error);
    // In the turn: appends `line` after what other runs added, and reads it back as they do.
    bool WriteLine(Seconds now, const std::string& line, std::string& error);
    bool TakeSlot(Seconds now);

    // A place held: its lock slot and the time of its line, and whether that is in the file.
    struct HeldPlace
    {
        std::uint32_t slot;
        Seconds time;
        bool written;
    };

    std::string m_strPath;
    std::vector<Seconds> m_times; // in order (counting halves the range)
    platform::CSharedFile m_file;
    std::uint64_t m_nRead = 0;       // the bytes of whole lines looked at so far
    std::string m_strCutShort;       // what follows them: an append cut short by its writer
    bool m_bLineOpen = false;        // the lines looked at end without a line feed
    std::vector<HeldPlace> m_places; // the places this ledger holds
    std::vector<std::string> m_notes;
    bool m_bAheadNoted = false;
    bool m_bUnreadNoted = false;
    std::string m_strTrouble; // why a turn could not use the file, for the next Add or FillPlace
};

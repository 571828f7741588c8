#include "app/CDailyLedger.h"

#include <algorithm>
#include <string_view>

#include "platform/Directory.h"

#include "app/LogText.h"
#include "config/DayText.h"

namespace
{

using Seconds = CDailyLedger::Seconds;
using LockMode = platform::CSharedFile::LockMode;

// The file's locks. A run holds the turn while it reads or writes the file ...
constexpr std::uint32_t kTurnSlot = 0;
// ... and, shared, the open slot while it has the file loaded: a run that gets this one alone
// knows that no other run goes on reading the file from where it stopped, so it may rewrite it.
constexpr std::uint32_t kOpenSlot = 1;
// Then one slot per place held by a message under way, in any run.
constexpr std::uint32_t kFirstPlaceSlot = 2;
// Places held at once in all runs of a list together: 16 sessions with a member ahead each, in
// 8 runs at once. Beyond that a message waits for a place to free, as at the end of a day.
constexpr std::uint32_t kPlaceSlots = 256;

constexpr const char* kBadLine = "line %s of %s is not a time in seconds: \"%s\"";
constexpr const char* kNoTurn = "cannot lock %s";
constexpr const char* kNoFile = "cannot write %s: it is not open";
constexpr const char* kAheadNote =
    "Note: %s line(s) of the daily ledger %s lie more than a day ahead of this computer's clock "
    "(the latest at %s UTC) and are not counted";
constexpr const char* kUnreadNote =
    "Note: the daily ledger %s has a line that another run added and that is not a time: "
    "\"%s\"; it is not counted";

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Holds the ledger's turn while it lives (none for a file that is not open).
class CTurn
{
public:
    explicit CTurn(platform::CSharedFile& file)
        : m_file(file), m_bHeld(file.IsOpen() && file.Lock(kTurnSlot, LockMode::Exclusive, true))
    {
    }
    ~CTurn()
    {
        if (m_bHeld && m_file.IsOpen())
            m_file.Unlock(kTurnSlot);
    }
    CTurn(const CTurn&) = delete;
    CTurn& operator=(const CTurn&) = delete;

    bool Held() const { return m_bHeld; }

private:
    platform::CSharedFile& m_file;
    bool m_bHeld;
};

// Removes one `time` from the ordered `times`, if it holds one.
void TakeBack(std::vector<Seconds>& times, Seconds time)
{
    const auto found = std::lower_bound(times.begin(), times.end(), time);
    if (found != times.end() && *found == time)
        times.erase(found);
}

} // namespace

bool CDailyLedger::Read(Seconds now, const std::string& text, bool strict, Reading& reading,
                        std::string& error)
{
    if (ledgerlines::Read(now, text, strict, reading))
        return true;
    error = FormatText(kBadLine, std::to_string(reading.badLine).c_str(), m_strPath.c_str(),
                       reading.badText.c_str());
    return false;
}

void CDailyLedger::Keep(const std::string& text, const Reading& reading)
{
    for (const Seconds time : reading.kept)
        m_times.insert(std::upper_bound(m_times.begin(), m_times.end(), time), time);
    for (const Seconds time : reading.takenBack)
        TakeBack(m_times, time);
    m_nRead += reading.whole;
    if (reading.whole > 0)
        m_bLineOpen = text[reading.whole - 1] != '\n';
    m_strCutShort = text.substr(reading.whole);
    if (reading.ahead > 0 && !m_bAheadNoted)
    {
        m_notes.push_back(FormatText(kAheadNote, std::to_string(reading.ahead).c_str(),
                                     m_strPath.c_str(),
                                     daytext::UtcText(reading.latestAhead).c_str()));
        m_bAheadNoted = true;
    }
    if (!reading.unread.empty() && !m_bUnreadNoted)
    {
        m_notes.push_back(FormatText(kUnreadNote, m_strPath.c_str(), reading.unread[0].c_str()));
        m_bUnreadNoted = true;
    }
}

bool CDailyLedger::Load(Seconds now, std::string& error)
{
    m_file.Close();
    m_times.clear();
    m_places.clear();
    m_nRead = 0;
    m_strCutShort.clear();
    m_bLineOpen = false;
    m_strTrouble.clear();

    // 1. The file, and its folder when missing: a link in place of either is refused by the
    //    open, which names it.
    platform::MakeDirectory(FolderOf(m_strPath));
    if (!m_file.Open(m_strPath, error))
        return false;
    const CTurn turn(m_file);
    if (!turn.Held())
    {
        error = FormatText(kNoTurn, m_strPath.c_str());
        m_file.Close();
        return false;
    }

    // 2. Every line of the file, in the turn.
    std::string text;
    Reading reading;
    if (!m_file.ReadFrom(0, text, error) || !Read(now, text, true, reading, error))
    {
        m_file.Close();
        return false;
    }
    Keep(text, reading);

    // 3. Without the lines that are left out, when no other run reads the file. Rewritten in
    //    place (other runs' handles stay on this file): the kept lines go first, padded with
    //    blank lines to the old size, so that a kill before the cut leaves a file that reads
    //    the same.
    std::string kept;
    for (const Seconds time : m_times)
        kept += std::to_string(time) + "\n";
    if (kept != text && m_file.Lock(kOpenSlot, LockMode::Exclusive, false))
    {
        const std::string padded =
            kept + std::string(text.size() - std::min(text.size(), kept.size()), '\n');
        if (!m_file.WriteAt(0, padded, error) || !m_file.Truncate(kept.size(), error) ||
            !m_file.Sync())
        {
            if (error.empty())
                error = "cannot sync " + m_strPath;
            m_file.Close();
            return false;
        }
        m_nRead = kept.size();
        m_strCutShort.clear();
        m_bLineOpen = false;
        m_file.Unlock(kOpenSlot);
    }

    // 4. This run reads the file from now on.
    if (!m_file.Lock(kOpenSlot, LockMode::Shared, true))
    {
        error = FormatText(kNoTurn, m_strPath.c_str());
        m_file.Close();
        return false;
    }
    return true;
}

bool CDailyLedger::CatchUp(Seconds now, std::string& error)
{
    // Only what was added since the last look, and a line cut short before it.
    std::string text;
    if (!m_file.ReadFrom(m_nRead, text, error))
        return false;
    Reading reading;
    Read(now, text, false, reading, error);
    Keep(text, reading);
    return true;
}

std::size_t CDailyLedger::CountWithinDay(Seconds now) const
{
    return ledgerlines::CountWithinDay(m_times, now);
}

CDailyLedger::Seconds CDailyLedger::FreesAt(Seconds now, std::size_t cap,
                                            std::size_t underWay) const
{
    return ledgerlines::FreesAt(m_times, now, cap, underWay);
}

CDailyLedger::Place CDailyLedger::TakePlace(Seconds now, std::size_t cap, bool take)
{
    const CTurn turn(m_file);
    std::string error;
    // What this run knows stands in for a look that failed; the next Add reports it.
    if (m_file.IsOpen() && !turn.Held())
        m_strTrouble = FormatText(kNoTurn, m_strPath.c_str());
    else if (turn.Held() && !CatchUp(now, error))
        m_strTrouble = error;

    // Every place held, here or in another run, is a line of the day already.
    if (CountWithinDay(now) < cap)
    {
        if (take && !TakeSlot(now))
            return Place::UnderWay;
        if (take && !(m_places.back().written = Append(now, turn.Held(), error)))
            m_strTrouble = error;
        return Place::Free;
    }
    // The day is full for good once no place that it counts may still be given up.
    const bool othersHold =
        turn.Held() && m_file.CountLockedElsewhere(kFirstPlaceSlot, kPlaceSlots) > 0;
    return m_places.empty() && !othersHold ? Place::Full : Place::UnderWay;
}

bool CDailyLedger::TakeSlot(Seconds now)
{
    for (std::uint32_t slot = kFirstPlaceSlot; slot < kFirstPlaceSlot + kPlaceSlots; ++slot)
    {
        if (std::any_of(m_places.begin(), m_places.end(),
                        [slot](const HeldPlace& place) { return place.slot == slot; }))
            continue;
        if (!m_file.IsOpen() || m_file.Lock(slot, LockMode::Exclusive, false))
        {
            m_places.push_back({slot, now, false});
            return true;
        }
    }
    return false;
}

void CDailyLedger::GiveUpPlace()
{
    if (m_places.empty())
        return;
    const HeldPlace place = m_places.back();
    m_places.pop_back();
    // The line goes back before the lock frees, so that no run finds the day full for good
    // while it still counts the place. A line that cannot be taken back counts a message too
    // many, never one too few.
    if (!place.written)
        TakeBack(m_times, place.time);
    else if (const CTurn turn(m_file); turn.Held())
    {
        std::string error;
        WriteLine(place.time, "-" + std::to_string(place.time) + "\n", error);
    }
    if (m_file.IsOpen())
        m_file.Unlock(place.slot);
}

bool CDailyLedger::Add(Seconds now, std::string& error)
{
    const CTurn turn(m_file);
    return Append(now, turn.Held(), error);
}

bool CDailyLedger::FillPlace(Seconds now, std::string& error)
{
    // A message accepted without a place of its own still gets its line.
    if (m_places.empty())
        return Add(now, error);
    if (m_file.IsOpen())
        m_file.Unlock(m_places.back().slot);
    m_places.pop_back();
    error = std::exchange(m_strTrouble, {});
    return error.empty();
}

bool CDailyLedger::Append(Seconds now, bool inTurn, std::string& error)
{
    // 1. What other runs added first, so that the new line goes after theirs.
    if (!inTurn)
        error = m_file.IsOpen() ? FormatText(kNoTurn, m_strPath.c_str())
                                : FormatText(kNoFile, m_strPath.c_str());
    else if (WriteLine(now, std::to_string(now) + "\n", error))
    {
        error = std::exchange(m_strTrouble, {});
        return error.empty();
    }
    // The message goes all the same: this run counts it.
    m_times.insert(std::upper_bound(m_times.begin(), m_times.end(), now), now);
    return false;
}

bool CDailyLedger::WriteLine(Seconds now, const std::string& line, std::string& error)
{
    if (!CatchUp(now, error))
        return false;
    // The line ends a line cut short before it, so that the two never read as one.
    const std::string written = (m_bLineOpen || !m_strCutShort.empty() ? "\n" : "") + line;
    const std::string tail = m_strCutShort + written;
    if (!m_file.WriteAt(m_nRead + m_strCutShort.size(), written, error))
        return false;
    Reading reading;
    Read(now, tail, false, reading, error);
    Keep(tail, reading);
    return true;
}

bool CDailyLedger::Sync()
{
    return !m_file.IsOpen() || m_file.Sync();
}

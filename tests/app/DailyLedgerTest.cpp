#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/CDailyLedger.h"
#include "app/CSendLimits.h"
#include "config/DailyLedgerLines.h"
#include "support/TestPaths.h"

namespace
{

using Seconds = CDailyLedger::Seconds;
using Kind = CSendLimits::Verdict::Kind;

// The file as another program sees it while runs hold it open for writing (on Windows such a
// reader must share writing, which the C library's streams do).
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr Seconds kNow = 1'800'000'000; // a moment in 2027
constexpr Seconds kDay = CDailyLedger::kDay;

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

void AppendAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::size_t LineCount(const std::string& path)
{
    const std::string text = ReadAll(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The messages of the day the file counts, as any reader of it sees them.
std::size_t DayCount(const std::string& path)
{
    ledgerlines::Reading reading;
    EXPECT_TRUE(ledgerlines::Read(kNow, ReadAll(path), true, reading));
    return reading.kept.size();
}

// One run of a list's job as far as its daily cap goes: its ledger and its limits.
struct ListRun
{
    explicit ListRun(const std::string& path, int cap)
        : ledger(path), limits({0, 0, 0, cap}, &ledger)
    {
        std::string error;
        EXPECT_TRUE(ledger.Load(kNow, error)) << error;
    }
    CDailyLedger ledger;
    CSendLimits limits;
    std::vector<bool> places; // the messages under way, each holding a place of the day
};

} // namespace

// Lines may end in CR LF, a blank line is skipped, a last line without its end counts when it
// is a time; anything else that is not a time stops the load, named by its line.
TEST(DailyLedger, ReadsCrLfAndBlankLines)
{
    const std::string path = testsupport::MakeTempDir("ledger-text") + "club.list.sent";
    struct Case
    {
        const char* text;
        std::size_t count; // within the day of kNow
        std::size_t badLine;
    };
    const Case cases[] = {
        {"1800000000\r\n1799999990\r\n", 2, 0},
        {"\n1800000000\n\n", 1, 0},
        {"1800000000\r\n\r\n1799999999\n", 2, 0},
        {"1800000000\n\r\n", 1, 0},
        {"1800000000\r", 1, 0},
        {"1799999999\n1800000000", 2, 0},
        {"1800000000\n12x\n", 0, 2},
        {"\r\n\r\n1800000000 \r\n", 0, 3},
        {"1800000000\n\r\r\n", 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        WriteAll(path, c.text);
        CDailyLedger ledger(path);
        std::string error;
        ASSERT_EQ(ledger.Load(kNow, error), c.badLine == 0) << error;
        if (c.badLine == 0)
        {
            EXPECT_EQ(ledger.CountWithinDay(kNow), c.count);
        }
        else
        {
            EXPECT_NE(error.find("line " + std::to_string(c.badLine) + " of " + path),
                      std::string::npos)
                << error;
        }
    }
}

// A line more than a day ahead of the clock was written by a clock that was wrong: it is not
// counted (or it would hold the list back until its time came), and it is noted once, however
// many such lines there are and whichever run wrote them.
TEST(DailyLedger, LinesAheadOfTheClockAreDroppedAndNotedOnce)
{
    const std::string path = testsupport::MakeTempDir("ledger-ahead") + "club.list.sent";
    WriteAll(path, std::to_string(kNow - 5) + "\n" + std::to_string(kNow + kDay + 1) + "\n" +
                       std::to_string(kNow + kDay) + "\n" + std::to_string(kNow + 9 * kDay) + "\n");
    CDailyLedger ledger(path);
    std::string error;
    ASSERT_TRUE(ledger.Load(kNow, error)) << error;
    EXPECT_EQ(ledger.CountWithinDay(kNow), 2u); // kNow - 5 and the line just a day ahead
    std::vector<std::string> notes = ledger.TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("2 line(s) of the daily ledger " + path), std::string::npos)
        << notes[0];
    EXPECT_NE(notes[0].find("2027-01-24"), std::string::npos) << notes[0]; // kNow + 9 days
    EXPECT_TRUE(ledger.TakeNotes().empty());
    // Alone with the file, the run left them out of it too.
    EXPECT_EQ(LineCount(path), 2u);

    // Another run with a clock a week ahead appends: its line is not counted, and not noted
    // again.
    CDailyLedger other(path);
    ASSERT_TRUE(other.Load(kNow, error)) << error;
    ASSERT_TRUE(other.Add(kNow + 7 * kDay, error)) << error;
    EXPECT_EQ(ledger.TakePlace(kNow, 10, false), CDailyLedger::Place::Free);
    EXPECT_EQ(ledger.CountWithinDay(kNow), 2u);
    EXPECT_TRUE(ledger.TakeNotes().empty());
}

// Two runs of one list at once: each catches up with the other's lines at every turn, and
// the places held by messages under way count in both, so that together they never go beyond
// the cap, whatever the order of their steps.
TEST(DailyLedger, TwoRunsNeverGoBeyondTheCapTogether)
{
    constexpr int kCap = 5;
    const std::string path = testsupport::MakeTempDir("ledger-two") + "club.list.sent";
    WriteAll(path, std::to_string(kNow - 60) + "\n"); // one place of five already gone
    std::vector<std::unique_ptr<ListRun>> runs;
    runs.push_back(std::make_unique<ListRun>(path, kCap));
    runs.push_back(std::make_unique<ListRun>(path, kCap));
    enum class Act
    {
        Start,  // a message asks to start
        Accept, // the oldest message under way is accepted
        GiveUp, // the oldest message under way fails
    };
    struct Step
    {
        int run;
        Act act;
        Kind verdict; // for Start
    };
    const Step steps[] = {
        {0, Act::Start, Kind::Start},   {1, Act::Start, Kind::Start},
        {0, Act::Start, Kind::Start},   {1, Act::Start, Kind::Start},
        {0, Act::Start, Kind::Wait},    {1, Act::Start, Kind::Wait},  // 1 line + 4 under way
        {1, Act::GiveUp, Kind::Start},  {0, Act::Start, Kind::Start}, // the freed place
        {1, Act::Start, Kind::Wait},    {0, Act::Accept, Kind::Start},
        {1, Act::Start, Kind::Wait},    {0, Act::Accept, Kind::Start},
        {1, Act::Accept, Kind::Start},  {0, Act::GiveUp, Kind::Start},
        {1, Act::Start, Kind::Start},   {0, Act::Start, Kind::Wait},
        {1, Act::Accept, Kind::Start},  {0, Act::Start, Kind::DayFull}, // 5 lines
        {1, Act::Start, Kind::DayFull},
    };
    const auto t0 = CSendLimits::Clock::time_point{};
    int number = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(++number);
        ListRun& run = *runs[static_cast<std::size_t>(step.run)];
        std::string error;
        switch (step.act)
        {
        case Act::Start:
        {
            bool holds = false;
            const CSendLimits::Verdict verdict = run.limits.ToStart(t0, kNow, holds);
            EXPECT_EQ(verdict.kind, step.verdict);
            EXPECT_EQ(holds, verdict.kind == Kind::Start);
            if (verdict.kind == Kind::DayFull)
            {
                EXPECT_EQ(verdict.freesAt, kNow - 60 + kDay);
            }
            if (holds)
                run.places.push_back(true);
            break;
        }
        case Act::Accept:
        case Act::GiveUp:
        {
            ASSERT_FALSE(run.places.empty());
            bool holds = run.places.front();
            run.places.erase(run.places.begin());
            if (step.act == Act::Accept)
            {
                EXPECT_TRUE(run.limits.Accepted(kNow, holds, error)) << error;
            }
            else
            {
                run.limits.Release(holds);
            }
            EXPECT_FALSE(holds);
            break;
        }
        }
        // The places under way are lines of the day already.
        EXPECT_LE(DayCount(path), static_cast<std::size_t>(kCap));
    }
    EXPECT_EQ(DayCount(path), static_cast<std::size_t>(kCap));
    EXPECT_EQ(runs[0]->ledger.CountWithinDay(kNow), static_cast<std::size_t>(kCap));
}

// A run that dies with places held leaves them counted: their messages may have reached the
// server, and the day must count at least every message the server took. Places given up are
// taken back, and a run whose day is full waits only while places may still be given up.
TEST(DailyLedger, PlacesOfARunThatDiesStayCounted)
{
    const std::string path = testsupport::MakeTempDir("ledger-end") + "club.list.sent";
    auto first = std::make_unique<CDailyLedger>(path);
    CDailyLedger second(path);
    std::string error;
    ASSERT_TRUE(first->Load(kNow, error)) << error;
    ASSERT_TRUE(second.Load(kNow, error)) << error;
    using Place = CDailyLedger::Place;
    EXPECT_EQ(first->TakePlace(kNow, 3, true), Place::Free);
    EXPECT_EQ(first->TakePlace(kNow, 3, true), Place::Free);
    EXPECT_EQ(first->TakePlace(kNow, 3, true), Place::Free);
    EXPECT_EQ(first->PlacesHeld(), 3u);
    EXPECT_EQ(second.TakePlace(kNow, 3, true), Place::UnderWay);
    first->GiveUpPlace();
    EXPECT_EQ(DayCount(path), 2u);
    EXPECT_EQ(second.TakePlace(kNow, 3, true), Place::Free);
    EXPECT_EQ(second.PlacesHeld(), 1u);
    ASSERT_TRUE(second.FillPlace(kNow, error)) << error;
    first.reset(); // killed with two places held
    EXPECT_EQ(second.TakePlace(kNow, 3, true), Place::Full);
    EXPECT_EQ(DayCount(path), 3u);
    CDailyLedger third(path);
    ASSERT_TRUE(third.Load(kNow, error)) << error;
    EXPECT_EQ(third.CountWithinDay(kNow), 3u);
    EXPECT_EQ(third.TakePlace(kNow, 3, true), Place::Full);
    // A message accepted without a place of its own is counted all the same.
    ASSERT_TRUE(third.FillPlace(kNow, error)) << error;
    EXPECT_EQ(DayCount(path), 4u);
}

// Each run reads only what the others appended since its last look, including the end of a
// line whose writer died in the middle of its append; the file is rewritten without the lines
// that left the day only by a run that has it to itself.
TEST(DailyLedger, RunsShareTheFileAsItGrows)
{
    const std::string path = testsupport::MakeTempDir("ledger-grow") + "club.list.sent";
    CDailyLedger first(path);
    std::string error;
    ASSERT_TRUE(first.Load(kNow, error)) << error;
    ASSERT_TRUE(first.Add(kNow - 2 * kDay, error)) << error; // from a clock set back
    ASSERT_TRUE(first.Add(kNow - 20, error)) << error;
    {
        CDailyLedger second(path);
        ASSERT_TRUE(second.Load(kNow, error)) << error;
        EXPECT_EQ(second.CountWithinDay(kNow), 1u);
        EXPECT_EQ(LineCount(path), 2u); // the first run still reads it: not rewritten
        ASSERT_TRUE(second.Add(kNow - 10, error)) << error;
        // A third run died in the middle of an append.
        AppendAll(path, "18000");
        ASSERT_TRUE(first.Add(kNow - 5, error)) << error;
        EXPECT_EQ(first.CountWithinDay(kNow), 3u);
        EXPECT_EQ(second.TakePlace(kNow, 10, false), CDailyLedger::Place::Free);
        EXPECT_EQ(second.CountWithinDay(kNow), 3u);
        EXPECT_TRUE(first.TakeNotes().empty());
        EXPECT_TRUE(second.TakeNotes().empty());
    }
    EXPECT_EQ(ReadAll(path), std::to_string(kNow - 2 * kDay) + "\n" + std::to_string(kNow - 20) +
                                 "\n" + std::to_string(kNow - 10) + "\n18000\n" +
                                 std::to_string(kNow - 5) + "\n");
    // The first run is still there: a new run leaves the file as it is.
    {
        CDailyLedger third(path);
        ASSERT_TRUE(third.Load(kNow, error)) << error;
        EXPECT_EQ(third.CountWithinDay(kNow), 3u);
        EXPECT_EQ(LineCount(path), 5u);
    }
    first = CDailyLedger(path); // the first run ends
    CDailyLedger alone(path);
    ASSERT_TRUE(alone.Load(kNow, error)) << error;
    EXPECT_EQ(alone.CountWithinDay(kNow), 3u);
    EXPECT_EQ(ReadAll(path), std::to_string(kNow - 20) + "\n" + std::to_string(kNow - 10) + "\n" +
                                 std::to_string(kNow - 5) + "\n");
}

// A symbolic link in place of the ledger's folder is refused, and the error says so.
TEST(DailyLedger, RefusesALinkInPlaceOfItsFolder)
{
    const std::string dir = testsupport::MakeTempDir("ledger-link");
    std::filesystem::create_directory(dir + "elsewhere");
    std::error_code failed;
    std::filesystem::create_directory_symlink(dir + "elsewhere", dir + "ledger", failed);
    if (failed)
        GTEST_SKIP() << "no symbolic links here: " << failed.message();
    CDailyLedger ledger(dir + "ledger/club.list.sent");
    std::string error;
    EXPECT_FALSE(ledger.Load(kNow, error));
    EXPECT_NE(error.find(dir + "ledger"), std::string::npos) << error;
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir + "elsewhere/club.list.sent"));
}

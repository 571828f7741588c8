#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/CDailyLedger.h"
#include "app/CRateWindow.h"
#include "app/CSendLimits.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr CDailyLedger::Seconds kNow = 1'800'000'000; // a moment in 2027
constexpr CDailyLedger::Seconds kDay = CDailyLedger::kDay;

using testsupport::ReadAll;

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// At most n starts in any window: each start at its moment, and a refused one told when the
// oldest start of the window leaves it.
TEST(RateWindow, HoldsTheRateInEveryWindow)
{
    CRateWindow window(3, seconds(10));
    const Clock::time_point t0{};
    struct Step
    {
        int atMs;
        bool starts;
        int freeAtMs; // when refused
    };
    const Step steps[] = {
        {0, true, 0},          {100, true, 0},   {200, true, 0},
        {300, false, 10000}, // the window is full until the first start leaves it
        {9999, false, 10000},  {10000, true, 0}, // ... and has a place at that very moment
        {10050, false, 10100}, {10100, true, 0}, {10200, true, 0},
        {10300, false, 20000},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.atMs);
        Clock::time_point freeAt{};
        EXPECT_EQ(window.TryStart(t0 + milliseconds(step.atMs), freeAt), step.starts);
        if (!step.starts)
        {
            EXPECT_EQ(freeAt, t0 + milliseconds(step.freeAtMs));
        }
    }
    // A place counts from when its message went out: the window frees that much later.
    window.Restamp(t0 + milliseconds(10100), t0 + milliseconds(10400));
    Clock::time_point later{};
    EXPECT_TRUE(window.TryStart(t0 + milliseconds(20150), later));
    EXPECT_FALSE(window.TryStart(t0 + milliseconds(20150), later)); // 10200, 10400, 20150
    EXPECT_EQ(later, t0 + milliseconds(20200));
    CRateWindow none(0, seconds(0));
    Clock::time_point freeAt{};
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(none.TryStart(t0, freeAt));
}

// The ledger keeps the day's lines across loads, drops older ones and a line cut short by a
// kill, and refuses to guess past a line it cannot read.
TEST(DailyLedger, CountsTheDayAcrossLoads)
{
    const std::string path = testsupport::MakeTempDir("ledger") + "club.list.sent";
    std::string error;
    {
        CDailyLedger ledger(path);
        ASSERT_TRUE(ledger.Load(kNow, error)) << error; // no file yet
        EXPECT_EQ(ledger.CountWithinDay(kNow), 0u);
        for (const CDailyLedger::Seconds t : {kNow - kDay, kNow - kDay + 1, kNow - 10, kNow})
            ASSERT_TRUE(ledger.Add(t, error)) << error;
        EXPECT_EQ(ledger.CountWithinDay(kNow), 3u); // a line exactly a day old has left it
        EXPECT_EQ(ledger.FreesAt(kNow, 5), kNow);
        EXPECT_EQ(ledger.FreesAt(kNow, 3), kNow + 1);         // when the oldest of the day leaves
        EXPECT_EQ(ledger.FreesAt(kNow, 2), kNow - 10 + kDay); // ... and the next one
    }
    // A kill in the middle of an append leaves a last line without its end.
    WriteAll(path, ReadAll(path) + "18000");
    {
        CDailyLedger ledger(path);
        ASSERT_TRUE(ledger.Load(kNow + 5, error)) << error;
        EXPECT_EQ(ledger.CountWithinDay(kNow + 5), 2u); // the line kNow - kDay + 1 has left
        ASSERT_TRUE(ledger.Add(kNow + 5, error));
    }
    EXPECT_EQ(ReadAll(path), std::to_string(kNow - 10) + "\n" + std::to_string(kNow) + "\n" +
                                 std::to_string(kNow + 5) + "\n");

    const char* const bad[] = {
        "12x\n", "+5\n", "-\n", "--5\n", "1800000000\r\r\n", "1234567890123456789\n"};
    for (const char* text : bad)
    {
        SCOPED_TRACE(text);
        WriteAll(path, std::string("1800000000\n") + text);
        CDailyLedger ledger(path);
        error.clear();
        EXPECT_FALSE(ledger.Load(kNow, error));
        EXPECT_NE(error.find("line 2 of " + path), std::string::npos) << error;
    }
}

// The limits together: a message starts only with a place in the rate's window and, with a
// daily cap, a place of the day, which it holds until it is accepted or given up.
TEST(SendLimits, RateAndDayPlaces)
{
    const std::string path = testsupport::MakeTempDir("limits") + "club.list.sent";
    CDailyLedger ledger(path);
    std::string error;
    ASSERT_TRUE(ledger.Load(kNow, error));
    ASSERT_TRUE(ledger.Add(kNow - 100, error));
    CSendLimits limits({2, 60, 0, 3}, &ledger);
    const Clock::time_point t0{};
    using Kind = CSendLimits::Verdict::Kind;

    bool first = false;
    bool second = false;
    bool third = false;
    EXPECT_EQ(limits.ToStart(t0, kNow, first).kind, Kind::Start);
    EXPECT_EQ(limits.ToStart(t0, kNow, second).kind, Kind::Start);
    EXPECT_TRUE(first && second);
    // Three of three places are taken, two by messages under way: the third waits for them.
    CSendLimits::Verdict verdict = limits.ToStart(t0, kNow, third);
    EXPECT_EQ(verdict.kind, Kind::Wait);
    EXPECT_EQ(verdict.until, t0 + CSendLimits::kPlaceRecheck);
    EXPECT_FALSE(third);
    EXPECT_EQ(ledger.FreesAt(kNow, 2, 2), kNow + kDay); // two under way, one of them must go
    EXPECT_FALSE(third);
    // A message given up frees its place; the rate then still waits for its window.
    limits.Release(second);
    EXPECT_FALSE(second);
    verdict = limits.ToStart(t0 + seconds(1), kNow, third);
    EXPECT_EQ(verdict.kind, Kind::Wait);
    EXPECT_EQ(verdict.until, t0 + seconds(60));
    EXPECT_EQ(verdict.reason, "sending rate 2/60");
    EXPECT_FALSE(third);
    EXPECT_EQ(limits.ToStart(t0 + seconds(60), kNow, third).kind, Kind::Start);
    // Every place is a line of the ledger from the moment it is taken (one given up is taken
    // back); once no place is under way, the day is full until the oldest line leaves it.
    EXPECT_EQ(ledger.CountWithinDay(kNow + 1), 3u);
    ASSERT_TRUE(limits.Accepted(kNow + 1, first, error)) << error;
    EXPECT_FALSE(first);
    EXPECT_EQ(ledger.CountWithinDay(kNow + 1), 3u);
    ASSERT_TRUE(limits.Accepted(kNow + 1, third, error)) << error;
    bool fourth = false;
    verdict = limits.ToStart(t0 + seconds(200), kNow + 2, fourth);
    EXPECT_EQ(verdict.kind, Kind::DayFull);
    EXPECT_EQ(verdict.freesAt, kNow - 100 + kDay);
}

// Waits after "not now" grow from the first one, are shared by sessions told together, start
// again after an acceptance, and stop when the run's backoff time is used up.
TEST(SendLimits, BackOffGrowsAndEndsWithItsBudget)
{
    CSendLimits limits({0, 0, 20, 0}, nullptr, 7);
    const Clock::time_point t0{};
    bool joined = true;
    const auto first = limits.BackOff(t0, joined);
    ASSERT_TRUE(first);
    EXPECT_FALSE(joined);
    EXPECT_GE(*first - t0, seconds(1) + milliseconds(500)); // 2 s, stretched by at most 1/4
    EXPECT_LE(*first - t0, seconds(2) + milliseconds(500));
    EXPECT_EQ(limits.BackOff(t0 + seconds(1), joined), first); // a second session joins it
    EXPECT_TRUE(joined);
    bool holds = false;
    EXPECT_EQ(limits.ToStart(t0 + seconds(1), kNow, holds).kind,
              CSendLimits::Verdict::Kind::Wait); // nobody starts meanwhile
    const auto second = limits.BackOff(*first, joined);
    ASSERT_TRUE(second);
    EXPECT_GE(*second - *first, seconds(3)); // 4 s, stretched
    std::string error;
    ASSERT_TRUE(limits.Accepted(kNow, holds, error));
    const auto third = limits.BackOff(*second, joined);
    ASSERT_TRUE(third);
    EXPECT_LE(*third - *second, seconds(2) + milliseconds(500)); // from the first wait again
    // 20 s in all: what is left, then nothing.
    Clock::time_point at = *third;
    for (auto next = limits.BackOff(at, joined); next; next = limits.BackOff(at, joined))
        at = *next;
    EXPECT_EQ(at - t0, seconds(20));
    EXPECT_FALSE(CSendLimits({0, 0, 0, 0}, nullptr).BackOff(t0, joined));
}

#include <gtest/gtest.h>

#include <filesystem>

#include "app/CRunLog.h"
#include "platform/PathSeparator.h"
#include "support/LinkTrap.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

namespace
{

platform::LocalTime At(int day, int hour, int minute)
{
    platform::LocalTime t;
    t.year = 2003;
    t.month = 7;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.weekday = (day - 13) % 7; // 13 Jul 2003 was a Sunday
    return t;
}

struct LogFixture : testing::Test
{
    std::string dir = testsupport::MakeTempDir("runlog");
    platform::LocalTime now = At(14, 9, 47);
    CRunLog log{dir, [this] { return now; }};

    void SetUp() override { std::filesystem::create_directory(dir + "logs"); }
    std::string DayFile(int day)
    {
        return testsupport::ReadAll(dir + "logs/" + (day < 10 ? "0" : "") + std::to_string(day) +
                                    " Jul 2003.txt");
    }
};

} // namespace

TEST(RunLogFormat, TimeAndFileName)
{
    EXPECT_EQ(FormatLogTime(At(14, 9, 47)), "Mon, 14 Jul 2003 09:47");
    CRunLog log("D:/Data/");
    EXPECT_EQ(log.FilePath(At(5, 0, 0)),
              std::string("D:/Data/logs") + platform::kPathSeparator + "05 Jul 2003.txt");
}

TEST_F(LogFixture, FinalFlushWritesNonEmptyLinesAndOneClosingLineEnd)
{
    EXPECT_EQ(log.Add("Query recipients from database", false), CRunLog::WriteOut::None);
    log.Add("Recipients: 3", false);
    log.Add("", false);
    EXPECT_EQ(log.Add("", true), CRunLog::WriteOut::Final);
    EXPECT_EQ(DayFile(14), "Query recipients from database\r\nRecipients: 3\r\n\r\n");
    EXPECT_EQ(log.LineCount(), 4u) << "the last batch stays visible after the final flush";
}

// A run that stops and waits for a person writes its lines out first; each line still lands in
// the file once, in order, whatever is written after it, and the view keeps them all.
TEST_F(LogFixture, LinesWrittenSoFarAreNotWrittenAgain)
{
    log.Add("Recipient: a@example.org", false);
    EXPECT_TRUE(log.WriteSoFar());
    EXPECT_EQ(DayFile(14), "Recipient: a@example.org\r\n");
    EXPECT_TRUE(log.WriteSoFar());
    log.Add("Stopped: the server refused", false);
    EXPECT_EQ(log.Add("", true), CRunLog::WriteOut::Final);
    log.Add("Error: the job could not be filed", true);
    EXPECT_EQ(DayFile(14), "Recipient: a@example.org\r\nStopped: the server refused\r\n\r\n"
                           "Error: the job could not be filed\r\n\r\n");
    EXPECT_EQ(log.LineCount(), 4u);
}

TEST_F(LogFixture, HeaderPrecedesTheLinesBufferedBeforeIt)
{
    log.Add("Query recipients from database", false);
    log.WriteHeader(now, "Hello [NAME]", "News", "17");
    log.Add("", true);
    const std::string rule(79, '/');
    EXPECT_EQ(DayFile(14), rule + "\r\nSend Message Mon, 14 Jul 2003 09:47\r\n" + rule +
                               "\r\n\r\nSubject: Hello [NAME]\r\nList: News\r\nJobID: 17\r\n" +
                               "Query recipients from database\r\n\r\n");
}

TEST_F(LogFixture, BatchOf5000IsWrittenAndClearedAndLandsInTheDayOfTheWrite)
{
    for (size_t i = 1; i < CRunLog::kBatchLines; ++i)
        ASSERT_EQ(log.Add(i % 2 ? "line" : "", false), CRunLog::WriteOut::None);
    now = At(15, 0, 1); // midnight passed while the batch was gathered
    EXPECT_EQ(log.Add("last", false), CRunLog::WriteOut::Cleared);
    EXPECT_EQ(log.LineCount(), 0u);
    EXPECT_TRUE(DayFile(14).empty());
    const std::string written = DayFile(15);
    EXPECT_EQ(written.size(),
              2500 * std::string("line\r\n").size() + std::string("last\r\n").size());
}

TEST_F(LogFixture, MissingLogsFolderKeepsTheLinesAndRetries)
{
    std::filesystem::remove_all(dir + "logs");
    log.Add("kept", false);
    EXPECT_EQ(log.Add("", true), CRunLog::WriteOut::Failed);
    EXPECT_EQ(log.LineCount(), 2u);
    std::filesystem::create_directory(dir + "logs");
    EXPECT_EQ(log.Add("", true), CRunLog::WriteOut::Final);
    EXPECT_EQ(DayFile(14), "kept\r\n\r\n");
}

// A final write-out that failed is made by the next write of the lines so far, with the line end
// that closes the run; lines already in the file are not written again.
TEST_F(LogFixture, FinalWriteOutThatFailedIsMadeLaterWithItsClosingLineEnd)
{
    log.Add("first", false);
    ASSERT_TRUE(log.WriteSoFar());
    std::filesystem::remove_all(dir + "logs");
    log.Add("", false);
    log.Add("Total:1 Sent:1 Errors:0", false);
    EXPECT_EQ(log.Add("", true), CRunLog::WriteOut::Failed);
    EXPECT_EQ(log.UnwrittenLines(), 1u) << "empty lines are never written";
    std::filesystem::create_directory(dir + "logs");
    EXPECT_TRUE(log.WriteSoFar());
    EXPECT_EQ(log.UnwrittenLines(), 0u);
    EXPECT_EQ(DayFile(14), "Total:1 Sent:1 Errors:0\r\n\r\n");
    EXPECT_TRUE(log.WriteSoFar());
    EXPECT_EQ(DayFile(14), "Total:1 Sent:1 Errors:0\r\n\r\n");
}

// Without a logs folder the run goes on, but the log holds at most a batch and a line: a batch
// that still cannot be written is dropped (the view empties with it), and the first write-out
// that succeeds says how many lines were lost, and why.
TEST_F(LogFixture, WithoutALogsFolderAtMostABatchIsHeldAndTheDropIsNoted)
{
    std::filesystem::remove_all(dir + "logs");
    constexpr size_t kBatches = 3;
    size_t failed = 0;
    size_t cleared = 0;
    for (size_t i = 1; i <= kBatches * CRunLog::kBatchLines; ++i)
    {
        const CRunLog::WriteOut written = log.Add("line " + std::to_string(i), false);
        failed += written == CRunLog::WriteOut::Failed;
        cleared += written == CRunLog::WriteOut::Cleared;
        ASSERT_LE(log.LineCount(), CRunLog::kBatchLines + 1) << "line " << i;
    }
    // A batch and one line are held, then dropped at the next failed try: twice in three batches.
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(cleared, 2u);
    const size_t dropped = 2 * (CRunLog::kBatchLines + 1);
    EXPECT_EQ(log.LineCount(), kBatches * CRunLog::kBatchLines - dropped);
    EXPECT_EQ(log.DroppedLines(), dropped);
    EXPECT_EQ(log.UnwrittenLines(), dropped + log.LineCount());
    const std::string reason = log.LastError();
    EXPECT_FALSE(reason.empty());

    std::filesystem::create_directory(dir + "logs");
    EXPECT_EQ(log.Add("end", true), CRunLog::WriteOut::Final);
    EXPECT_EQ(log.DroppedLines(), 0u);
    EXPECT_EQ(log.UnwrittenLines(), 0u);
    const std::string text = DayFile(14);
    EXPECT_EQ(text.substr(0, text.find("\r\n")),
              "(" + std::to_string(dropped) +
                  " log lines could not be written to the log file and were dropped: " + reason +
                  ")");
    EXPECT_NE(text.find("\r\nline " + std::to_string(kBatches * CRunLog::kBatchLines) +
                        "\r\nend\r\n\r\n"),
              std::string::npos);
}

#ifndef _WIN32 // symbolic links and permission bits as a co-user of the logs folder uses them
// A co-user with write access to the logs folder links the day's file to a file of the user's:
// neither the header nor a batch is written through it, and the failure is reported.
TEST_F(LogFixture, ALinkInPlaceOfTheDaysFileIsNeverFollowed)
{
    const testsupport::LinkTrap trap(dir);
    const std::string path = log.FilePath(now);
    ASSERT_TRUE(trap.PlantAt(path));
    log.WriteHeader(now, "Subject", "List", "17");
    EXPECT_EQ(log.Add("line", true), CRunLog::WriteOut::Failed);
    EXPECT_NE(log.LastError().find("symbolic link"), std::string::npos) << log.LastError();
    EXPECT_TRUE(trap.Untouched());
    EXPECT_TRUE(testsupport::LinkTrap::IsLink(path));
}
#endif

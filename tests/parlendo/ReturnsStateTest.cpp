#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "parlendo/CSoftBounces.h"
#include "parlendo/CStateFile.h"
#include "parlendo/SendRefusals.h"
#include "support/TestFiles.h"

#include "CJobDataDir.h"

namespace
{

TEST(ReturnsStateTest, StateFilesKeepTheirEntriesAndRefuseWhatALineCannotHold)
{
    const CJobDataDir dir("returns_state_file");
    CStateFile file(dir.Path("returns/news.list.uidl"));
    std::string error;
    ASSERT_TRUE(file.Load(error)) << error; // missing: empty
    EXPECT_TRUE(file.Set("uid-2", "kept"));
    EXPECT_TRUE(file.Set("uid-1", "acted"));
    EXPECT_FALSE(file.Set("uid\t3", "acted"));
    EXPECT_FALSE(file.Set("uid-4", "two\nlines"));
    EXPECT_FALSE(file.Set("", "acted"));
    ASSERT_TRUE(file.Save(error)) << error; // the folder is made
    EXPECT_EQ(testsupport::ReadAll(dir.Path("returns/news.list.uidl")),
              "uid-1\tacted\nuid-2\tkept\n");

    // A line without a TAB (a file cut short) is skipped; CR LF is read as well.
    dir.Write("returns/news.list.uidl", "uid-1\tacted\r\nbroken\nuid-5\tkept");
    CStateFile again(dir.Path("returns/news.list.uidl"));
    ASSERT_TRUE(again.Load(error)) << error;
    ASSERT_NE(again.Find("uid-5"), nullptr);
    EXPECT_EQ(*again.Find("uid-1"), "acted");
    EXPECT_EQ(again.Find("broken"), nullptr);
    EXPECT_EQ(again.Entries().size(), 2u);

    // A folder in the file's place cannot be read or replaced.
    std::filesystem::create_directories(dir.Path("returns/folder.uidl"));
    CStateFile folder(dir.Path("returns/folder.uidl"));
    EXPECT_FALSE(folder.Load(error));
    EXPECT_NE(error.find("folder.uidl"), std::string::npos) << error;
}

TEST(ReturnsStateTest, SoftBouncesCountDifferentDaysWithinTheWindow)
{
    const CJobDataDir dir("returns_soft");
    CSoftBounces soft(dir.Path("returns/news.list.soft"), 3, 10);
    const std::string today = "2027-01-20";
    struct Step
    {
        const char* day;
        int days;
    };
    const Step steps[] = {
        {"2027-01-15", 1},
        {"2027-01-15", 1}, // the same report read again, or a second one that day
        {"", 2},           // no day: today
        {"2027-02-01", 2}, // a day after today is today
        {"2027-01-10", 2}, // outside the window of 10 days: 11-20
        {"not a day", 2},
        {"2027-01-11", 3},
    };
    for (const Step& step : steps)
        EXPECT_EQ(soft.Count("ann@example.org", step.day, today), step.days) << step.day;
    EXPECT_FALSE(soft.ReachesLimit(2));
    EXPECT_TRUE(soft.ReachesLimit(3));
    EXPECT_EQ(soft.Count("bob@example.org", "2027-01-19", today), 1);
    std::string error;
    ASSERT_TRUE(soft.Save(error)) << error;
    EXPECT_EQ(testsupport::ReadAll(dir.Path("returns/news.list.soft")),
              "ann@example.org\t2027-01-11 2027-01-15 2027-01-20\nbob@example.org\t2027-01-19\n");

    // Later days leave the window: a member with none left is forgotten.
    CSoftBounces later(dir.Path("returns/news.list.soft"), 3, 10);
    ASSERT_TRUE(later.Load(error)) << error;
    later.Prune("2027-01-26");
    later.Forget("ann@example.org");
    EXPECT_EQ(later.Count("carl@example.org", "", "2027-01-29"), 1);
    later.Prune("2027-01-29");
    ASSERT_TRUE(later.Save(error)) << error;
    EXPECT_EQ(testsupport::ReadAll(dir.Path("returns/news.list.soft")),
              "carl@example.org\t2027-01-29\n");
}

TEST(ReturnsStateTest, DayNumbers)
{
    const std::pair<const char*, long> days[] = {
        {"1970-01-01", 0}, {"1970-01-02", 1}, {"2000-03-01", 11017}, {"2024-02-29", 19782}};
    for (const auto& [text, number] : days)
    {
        long read = -1;
        EXPECT_TRUE(CSoftBounces::DayNumber(text, read)) << text;
        EXPECT_EQ(read, number) << text;
    }
    long read = 0;
    for (const char* bad : {"2023-02-29", "2027-13-01", "2027-1-01", "20270101", "", "2027-01-0x"})
        EXPECT_FALSE(CSoftBounces::DayNumber(bad, read)) << bad;
}

TEST(ReturnsStateTest, FailureListsOfSendAndTheirRefusalsForGood)
{
    // As send writes it: every field quoted, CR LF, an apostrophe before a would-be formula.
    const std::string text =
        "address,name,pass,last reply\r\n"
        "\"ann@example.org\",\"Ann\",\"1\",\"550 5.1.1 <ann@example.org>: user unknown\"\r\n"
        "\"bob@example.org\",\"'=Bob, \"\"the\"\" one\",\"2\",\"452 4.2.2 mailbox full\"\r\n"
        "\"carl@example.org\",\"\",\"1\",\"'-550 5.1.2 no such domain\"\r\n";
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(ReadFailureList(text, [&](const std::string& address, const std::string& reply)
                                { records.emplace_back(address, reply); }));
    EXPECT_EQ(records, (std::vector<std::pair<std::string, std::string>>{
                           {"ann@example.org", "550 5.1.1 <ann@example.org>: user unknown"},
                           {"bob@example.org", "452 4.2.2 mailbox full"},
                           {"carl@example.org", "-550 5.1.2 no such domain"}}));
    EXPECT_FALSE(ReadFailureList("address,name,pass,last reply\r\n\"open", [](auto&, auto&) {}));

    const std::pair<const char*, bool> replies[] = {
        {"550 5.1.1 <ann@example.org>: Recipient address rejected: User unknown", true},
        {"550-5.1.1 The email account that you tried to reach does not exist", true},
        {"553 5.1.3 bad address syntax", true},
        {"550 5.1.10 null MX", true},
        {"552 5.2.2 mailbox full", false},
        {"550 5.7.1 relaying denied", false},
        {"450 4.1.1 try later", false},
        {"550 User unknown", false},
        {"Connection timed out", false},
        {"550 5.1.", false},
        {"", false},
    };
    for (const auto& [reply, refused] : replies)
        EXPECT_EQ(IsRefusedForGood(reply), refused) << reply;
}

} // namespace

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/COdbcMemberTable.h"
#include "app/CRecipientStatusFile.h"
#include "platform/COdbcDatabase.h"
#include "platform/COdbcStatement.h"
#include "recipients/MemberTableSetup.h"
#include "support/TestPaths.h"

using platform::COdbcDatabase;
using platform::COdbcStatement;
using std::chrono::hours;
using std::chrono::milliseconds;

namespace
{

constexpr char kTable[] = "members";

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The walk's next pending members, as the status file hands them out, and how often the
// member table asked for them.
class CUpcoming : public IUpcomingMembers
{
public:
    void Upcoming(std::size_t count, std::vector<std::string>& addresses) override
    {
        ++asked;
        addresses.assign(next.begin(), next.begin() + std::min(count, next.size()));
    }
    std::deque<std::string> next;
    int asked = 0;
};

// A member table in a fresh SQLite file, read beside the member table under test through a
// connection of the test's own.
class MemberTable : public testing::Test
{
protected:
    void SetUp() override
    {
        m_strDir = testsupport::MakeTempDir("members");
        m_strLink = "DRIVER=SQLite3;Database=" + m_strDir + "members.db";
        ASSERT_TRUE(m_database.Open(m_strLink)) << m_database.LastError();
        const std::vector<MemberRow> rows = {{"a@x", 0, "Ann", "", 0},
                                             {"b@x", 2, "Bo", "", 0},
                                             {"c@x", 0, "", "", 0},
                                             {"d@x", 0, "Dee", "", 0}};
        std::string error;
        ASSERT_TRUE(CreateMemberTable(m_database, kTable, true, error)) << error;
        ASSERT_TRUE(InsertMembers(m_database, kTable, rows, error)) << error;
    }
    void TearDown() override
    {
        m_database.Close();
        std::filesystem::remove_all(m_strDir);
    }

    // VESK_RCVD by address, as the table holds it now.
    std::map<std::string, int> Received()
    {
        std::map<std::string, int> received;
        COdbcStatement select(m_database);
        EXPECT_TRUE(select.ExecuteDirect("SELECT VESK_EMAIL, VESK_RCVD FROM members"));
        select.BindTextColumn(1, 255);
        select.BindIntegerColumn(2);
        while (select.Fetch() == COdbcStatement::FetchResult::Row)
            received[select.TextColumn(1)] = select.IntegerColumn(2);
        return received;
    }

    struct Answer
    {
        bool found;
        std::string name;
        int status;
        bool operator==(const Answer&) const = default;
    };
    static Answer Find(COdbcMemberTable& table, const std::string& address)
    {
        Answer answer{false, "stale", -1};
        answer.found = table.FindMember(address, answer.name, answer.status);
        return answer;
    }

    std::string m_strDir;
    std::string m_strLink;
    COdbcDatabase m_database;
};

} // namespace

// A member not looked up yet is looked up with the walk's next ones; their answers stand while
// they are fresh, and a table changed meanwhile is seen once they are not.
TEST_F(MemberTable, LooksTheWalksNextMembersUpTogether)
{
    CUpcoming upcoming;
    upcoming.next = {"b@x", "c@x", "nobody@x", "a@x"};
    COdbcMemberTable table(m_strLink, kTable);
    table.SetBatching({hours(1), COdbcMemberTable::kCountBatch, COdbcMemberTable::kCountAge});
    table.LookAheadIn(&upcoming);
    std::string failure;
    ASSERT_TRUE(table.Open(failure)) << failure;

    EXPECT_EQ(Find(table, "a@x"), (Answer{true, "Ann", 0}));
    EXPECT_EQ(upcoming.asked, 1);
    ASSERT_TRUE(m_database.Execute("DELETE FROM members WHERE VESK_EMAIL = 'c@x'"));
    EXPECT_EQ(Find(table, "b@x"), (Answer{true, "Bo", 2}));
    EXPECT_EQ(Find(table, "c@x"), (Answer{true, "", 0})); // as the batch found it
    EXPECT_EQ(Find(table, "nobody@x"), (Answer{false, "", 0}));
    EXPECT_EQ(upcoming.asked, 1);
    EXPECT_EQ(Find(table, "d@x"), (Answer{true, "Dee", 0})); // not in the batch: a new one
    EXPECT_EQ(upcoming.asked, 2);
    table.Close();
    EXPECT_EQ(Find(table, "a@x"), (Answer{false, "", 0}));

    // Answers that are never fresh: every question sees the table as it is.
    table.SetBatching(
        {milliseconds(0), COdbcMemberTable::kCountBatch, COdbcMemberTable::kCountAge});
    upcoming.next = {"c@x", "d@x"};
    ASSERT_TRUE(table.Open(failure)) << failure;
    EXPECT_EQ(Find(table, "b@x"), (Answer{true, "Bo", 2}));
    ASSERT_TRUE(m_database.Execute("UPDATE members SET VESK_STATUS = 1 WHERE VESK_EMAIL = 'd@x'"));
    EXPECT_EQ(Find(table, "c@x"), (Answer{false, "", 0}));
    EXPECT_EQ(Find(table, "d@x"), (Answer{true, "Dee", 1}));

    // Without a walk to read ahead in, each look-up is its own.
    COdbcMemberTable alone(m_strLink, kTable);
    ASSERT_TRUE(alone.Open(failure)) << failure;
    EXPECT_EQ(Find(alone, "a@x"), (Answer{true, "Ann", 0}));
    EXPECT_EQ(Find(alone, "c@x"), (Answer{false, "", 0}));
}

// The first count of a pass goes at once; the next ones wait until their batch is full or the
// last batch is old enough, and the rest go when the pass closes; a table opened only to look
// is never written.
TEST_F(MemberTable, CountsWaitForTheirBatchAndTheClose)
{
    COdbcMemberTable table(m_strLink, kTable);
    table.SetBatching({COdbcMemberTable::kLookAheadAge, 3, hours(1)});
    std::string failure;
    EXPECT_FALSE(table.IncrementReceived("a@x")); // no pass open
    ASSERT_TRUE(table.Open(failure)) << failure;
    EXPECT_TRUE(table.IncrementReceived("d@x"));
    EXPECT_EQ(Received()["d@x"], 1);
    EXPECT_TRUE(table.IncrementReceived("a@x"));
    EXPECT_TRUE(table.IncrementReceived("a@x"));
    EXPECT_EQ(Received()["a@x"], 0);
    EXPECT_TRUE(table.IncrementReceived("gone@x")); // known to be missing only when written
    EXPECT_EQ(Received(),
              (std::map<std::string, int>{{"a@x", 2}, {"b@x", 0}, {"c@x", 0}, {"d@x", 1}}));
    EXPECT_TRUE(table.IncrementReceived("c@x"));
    EXPECT_EQ(Received()["c@x"], 0);
    table.Close();
    EXPECT_EQ(Received()["c@x"], 1);

    // The last batch long enough ago: each count goes with its own question.
    table.SetBatching({COdbcMemberTable::kLookAheadAge, 64, milliseconds(0)});
    ASSERT_TRUE(table.Open(failure)) << failure;
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_TRUE(table.IncrementReceived("b@x"));
        EXPECT_EQ(Received()["b@x"], i);
    }

    COdbcMemberTable looking(m_strLink, kTable, COdbcDatabase::Access::ReadOnly);
    ASSERT_TRUE(looking.Open(failure)) << failure;
    EXPECT_FALSE(looking.IncrementReceived("a@x"));
    looking.Close();
    EXPECT_EQ(Received()["a@x"], 2);
}

// The counts' file: what a killed run left is written first, the file keeps only the counts that
// wait and never gives up its room while the run goes on, and it goes with the run. A run that
// could not reach the table leaves it as it found it.
TEST_F(MemberTable, CountsLeftByAKilledRunAreWrittenFirst)
{
    const std::string path = m_strDir + "17.counts";
    std::ofstream(path, std::ios::binary) << "a@x\na@x\nb@x\n\nd@x"; // d@x: cut short by the kill
    {
        COdbcMemberTable unreachable("DRIVER=SQLite3;Database=" + m_strDir + "no/such.db", kTable);
        unreachable.KeepCountsIn(path);
        std::string failure;
        EXPECT_FALSE(unreachable.Open(failure));
    }
    EXPECT_EQ(Contents(path), "a@x\na@x\nb@x\n\nd@x");

    {
        COdbcMemberTable table(m_strLink, kTable);
        table.SetBatching({COdbcMemberTable::kLookAheadAge, 64, hours(1)});
        table.KeepCountsIn(path);
        std::string failure;
        ASSERT_TRUE(table.Open(failure)) << failure;
        EXPECT_EQ(Received(),
                  (std::map<std::string, int>{{"a@x", 2}, {"b@x", 1}, {"c@x", 0}, {"d@x", 0}}));
        EXPECT_EQ(Contents(path), std::string(16, '\n'));

        EXPECT_TRUE(table.IncrementReceived("d@x")); // the pass's first: written at once
        EXPECT_EQ(Received()["d@x"], 1);
        EXPECT_TRUE(table.IncrementReceived("c@x"));
        EXPECT_TRUE(table.IncrementReceived("c@x"));
        // What a kill now would leave for the next run.
        EXPECT_EQ(Contents(path), "c@x\nc@x\n" + std::string(8, '\n'));
        table.Close();
        EXPECT_EQ(Received()["c@x"], 2);
        EXPECT_EQ(Contents(path), std::string(16, '\n'));
        ASSERT_TRUE(table.Open(failure)) << failure;
        EXPECT_EQ(Received()["c@x"], 2);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A new status file is written as its lines are made, beside the old one, and takes its place
// whole; one that cannot be written leaves the old file as it was.
TEST(RecipientStatusFile, ANewFileIsWrittenAsItsLinesComeAndPutInPlaceWhole)
{
    const std::string dir = testsupport::MakeTempDir("statusfile");
    const std::string path = dir + "17.db";
    std::ofstream(path, std::ios::binary) << "0 old@x\r\n";
    CRecipientStatusFile file(path);
    StatusFileText text = file.NewText();
    StatusFileText whole;
    for (int i = 0; i < 5000; ++i)
    {
        text.Add("member" + std::to_string(i) + "@example.org");
        whole.Add("member" + std::to_string(i) + "@example.org");
    }
    EXPECT_EQ(Contents(path), "0 old@x\r\n");
    EXPECT_TRUE(std::filesystem::exists(path + ".new"));
    std::string error;
    ASSERT_TRUE(file.Write(text, error)) << error;
    EXPECT_EQ(Contents(path), whole.Text());
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));

    // A short list is written at the end in one piece.
    StatusFileText few = file.NewText();
    few.Add("a@x");
    ASSERT_TRUE(file.Write(few, error)) << error;
    EXPECT_EQ(Contents(path), "0 a@x\r\n");

    // The new file's place is taken by a folder: nothing can be written.
    std::filesystem::create_directory(path + ".new");
    StatusFileText blocked = file.NewText();
    blocked.Add("b@x");
    EXPECT_FALSE(file.Write(blocked, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Contents(path), "0 a@x\r\n");
}

// The walk's next lines for the member table's look-ahead, and a walk that starts where the
// count just found the first pending line, in that file only.
TEST(RecipientStatusFile, TheWalkIsReadAheadAndResumedAtItsFirstPendingLine)
{
    const std::string path = testsupport::MakeTempDir("statusfile") + "17.db";
    std::ofstream(path, std::ios::binary) << "1 a@x\r\n1 b@x\r\n0 c@x\r\n1 d@x\r\n0 e@x\r\n";
    CRecipientStatusFile file(path);
    std::string error;
    const auto walk = [&]
    {
        EXPECT_TRUE(file.Open(error)) << error;
        std::vector<std::string> upcoming;
        file.Upcoming(5, upcoming);
        std::vector<std::string> walked;
        IStatusFile::PendingLine line;
        while (file.NextPending(line))
            walked.push_back(line.address);
        EXPECT_EQ(walked, upcoming);
        EXPECT_TRUE(file.Close(error)) << error;
        return walked;
    };
    int recipients = 0;
    int delivered = 0;
    bool missing = false;
    ASSERT_TRUE(file.Count(recipients, delivered, missing, error)) << error;
    EXPECT_EQ(std::make_pair(recipients, delivered), std::make_pair(5, 3));
    // A line before the first pending one made pending behind the count's back, the file's
    // stamp kept: the walk starts where the count found the first pending line.
    const auto stamp = std::filesystem::last_write_time(path);
    {
        std::fstream edit(path, std::ios::binary | std::ios::in | std::ios::out);
        edit.seekp(7);
        edit.put('0');
    }
    std::filesystem::last_write_time(path, stamp);
    EXPECT_EQ(walk(), (std::vector<std::string>{"c@x", "e@x"}));
    // Without a count just before, or once the file changed since, from the start.
    EXPECT_EQ(walk(), (std::vector<std::string>{"b@x", "c@x", "e@x"}));
    ASSERT_TRUE(file.Count(recipients, delivered, missing, error)) << error;
    {
        std::fstream edit(path, std::ios::binary | std::ios::in | std::ios::out);
        edit.put('0');
    }
    std::filesystem::last_write_time(path, stamp + hours(1));
    EXPECT_EQ(walk(), (std::vector<std::string>{"a@x", "b@x", "c@x", "e@x"}));
}

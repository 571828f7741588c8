#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/COdbcDatabase.h"
#include "platform/COdbcStatement.h"
#include "recipients/CRecipientSet.h"
#include "recipients/CountCommits.h"
#include "recipients/DataSourceText.h"
#include "recipients/MemberTableSetup.h"
#include "recipients/PendingMembers.h"
#include "recipients/SqlIdentifier.h"
#include "support/PgCluster.h"
#include "support/TestPaths.h"

using platform::COdbcDatabase;
using platform::COdbcStatement;

namespace
{

constexpr char kTable[] = "members";

// One PostgreSQL cluster per test process, started by the first test that needs it.
class OdbcEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(testsupport::UseQuietOdbcDrivers(error)) << error;
    }
    void TearDown() override { s_pCluster.reset(); }

    static std::string PostgresConnection()
    {
        if (!s_pCluster)
        {
            auto cluster = std::make_unique<testsupport::CPgCluster>();
            std::string error;
            if (!cluster->Start(error))
            {
                ADD_FAILURE() << "PostgreSQL cluster: " << error;
                return {};
            }
            s_pCluster = std::move(cluster);
        }
        return s_pCluster->ConnectionString();
    }

private:
    static inline std::unique_ptr<testsupport::CPgCluster> s_pCluster;
};

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new OdbcEnvironment);

MemberRow Member(const std::string& email, const std::string& name = "", int status = 0)
{
    MemberRow row;
    row.email = email;
    row.name = name;
    row.status = status;
    return row;
}

std::vector<MemberRow> Numbered(int count, int status = 0)
{
    std::vector<MemberRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i)
        rows.push_back(Member("m" + std::to_string(i) + "@example.org", "Member", status));
    return rows;
}

// The same cases run on every driver: a fresh SQLite file, or the test cluster's database
// with the table made anew.
class RecipientTable : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        if (GetParam() == "SQLite")
            m_strDir = testsupport::MakeTempDir("odbc");
        const std::string connection = GetParam() == "SQLite"
                                           ? "DRIVER=SQLite3;Database=" + m_strDir + "members.db"
                                           : OdbcEnvironment::PostgresConnection();
        ASSERT_FALSE(connection.empty());
        ASSERT_TRUE(m_database.Open(connection)) << m_database.LastError();
        m_strConnection = connection;
    }

    void TearDown() override
    {
        m_database.Close();
        if (!m_strDir.empty())
            std::filesystem::remove_all(m_strDir);
    }

    void MakeTable(const std::vector<MemberRow>& rows, const std::string& table = kTable)
    {
        std::string error;
        ASSERT_TRUE(CreateMemberTable(m_database, table, true, error)) << error;
        ASSERT_TRUE(InsertMembers(m_database, table, rows, error)) << error;
    }

    // VESK_RCVD of every row, by VESK_NAME.
    std::map<std::string, int> ReceivedByName(const std::string& table = kTable)
    {
        std::map<std::string, int> received;
        COdbcStatement select(m_database);
        std::string quoted;
        EXPECT_TRUE(QuoteIdentifier(table, m_database.IdentifierQuote(), quoted));
        EXPECT_TRUE(select.ExecuteDirect("SELECT VESK_NAME, VESK_RCVD FROM " + quoted))
            << select.LastError();
        select.BindTextColumn(1, 255);
        select.BindIntegerColumn(2);
        while (select.Fetch() == COdbcStatement::FetchResult::Row)
            received[select.TextColumn(1)] += select.IntegerColumn(2);
        return received;
    }

    // Every pending address in the order a plain selection returns them.
    std::vector<std::string> PlainSelection(const std::string& table = kTable)
    {
        std::vector<std::string> addresses;
        COdbcStatement select(m_database);
        EXPECT_TRUE(
            select.ExecuteDirect("SELECT VESK_EMAIL FROM \"" + table + "\" WHERE VESK_STATUS=0"))
            << select.LastError();
        select.BindTextColumn(1, 255);
        while (select.Fetch() == COdbcStatement::FetchResult::Row)
            addresses.push_back(select.TextColumn(1));
        return addresses;
    }

    std::vector<std::string> Pending(const std::string& table, std::string& error)
    {
        std::vector<std::string> addresses;
        PendingMemberHandlers handlers;
        handlers.member = [&](const std::string& address)
        {
            addresses.push_back(address);
            return true;
        };
        EXPECT_TRUE(ReadPendingMembers(m_database, table, handlers, error)) << error;
        return addresses;
    }

    void Run(const std::string& sql)
    {
        COdbcStatement statement(m_database);
        EXPECT_TRUE(statement.ExecuteDirect(sql)) << sql << ": " << statement.LastError();
    }

    std::string m_strDir; // SQLite: the folder of the database file
    std::string m_strConnection;
    COdbcDatabase m_database;
};

TEST_P(RecipientTable, CountsAndWalksThePendingSelection)
{
    for (int pending : {0, 1, 99, 100, 123})
    {
        SCOPED_TRACE(pending);
        std::vector<MemberRow> rows = Numbered(pending);
        rows.push_back(Member("done@example.org", "Done", 1)); // not pending: never selected
        MakeTable(rows);

        // All five columns, and the addresses alone (the other values then stay empty).
        for (const bool addressOnly : {false, true})
        {
            SCOPED_TRACE(addressOnly);
            CRecipientSet set(m_database);
            set.SetFilter(kPendingMemberFilter);
            ASSERT_TRUE(addressOnly ? set.OpenAddresses(kTable) : set.OpenTable(kTable))
                << set.LastError();
            EXPECT_EQ(set.CountRecords(), pending);
            EXPECT_EQ(set.IsBOF(), pending == 0);
            EXPECT_EQ(set.IsEOF(), pending == 0);

            // The run reads the first rows, then starts again from the first.
            int walked = 0;
            for (int pass = 0; pass < 2; ++pass)
            {
                walked = 0;
                for (set.MoveFirst(); !set.IsEOF(); set.MoveNext())
                {
                    EXPECT_EQ(set.m_nStatus, 0);
                    EXPECT_TRUE(set.m_strEmail.starts_with("m")) << set.m_strEmail;
                    EXPECT_EQ(set.m_strName.empty(), addressOnly);
                    ++walked;
                    if (pass == 0 && walked == 2)
                        break;
                }
            }
            EXPECT_EQ(walked, pending);
        }
    }
}

TEST_P(RecipientTable, ReadsAHundredThousandPendingMembers)
{
    constexpr int kMembers = 100000;
    MakeTable(Numbered(kMembers));
    long counted = -1;
    int addresses = 0;
    bool opened = false;
    std::string error;
    PendingMemberHandlers handlers;
    handlers.opened = [&] { opened = true; };
    handlers.counted = [&](long count)
    {
        counted = count;
        return true;
    };
    handlers.member = [&](const std::string&)
    {
        ++addresses;
        return true;
    };
    ASSERT_TRUE(ReadPendingMembers(m_database, kTable, handlers, error)) << error;
    EXPECT_TRUE(opened);
    EXPECT_EQ(counted, kMembers);
    EXPECT_EQ(addresses, kMembers);
}

TEST_P(RecipientTable, PendingAddressesLoseTrailingWhiteSpaceAndStopOnRequest)
{
    MakeTable(
        {Member("a@example.org  \t"), Member("b@example.org", "", 2), Member("  c@example.org")});
    std::vector<std::string> addresses;
    std::string error;
    PendingMemberHandlers handlers;
    handlers.counted = [](long count) { return count == 2; };
    handlers.member = [&](const std::string& address)
    {
        addresses.push_back(address);
        return true;
    };
    ASSERT_TRUE(ReadPendingMembers(m_database, kTable, handlers, error)) << error;
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"  c@example.org", "a@example.org"}));

    // The run declines to read on when it cannot create the status file.
    handlers.counted = [](long) { return false; };
    addresses.clear();
    ASSERT_TRUE(ReadPendingMembers(m_database, kTable, handlers, error));
    EXPECT_TRUE(addresses.empty());
}

TEST_P(RecipientTable, ASelectionThatBreaksOffIsAnErrorNotAShorterList)
{
    MakeTable(Numbered(5));
    // A view whose third member's name cannot be computed: the driver fails on that row, at
    // its fetch (SQLite) or when the selection runs (psqlODBC reads all rows at once).
    const std::string failing = GetParam() == "SQLite"
                                    ? "abs(-9223372036854775808)" // integer overflow
                                    : "CAST(1 / (LENGTH(VESK_EMAIL) - 14) AS VARCHAR)";
    const auto run = [this](const std::string& sql)
    {
        COdbcStatement statement(m_database);
        EXPECT_TRUE(statement.ExecuteDirect(sql)) << sql << ": " << statement.LastError();
    };
    run("DROP VIEW IF EXISTS broken");
    run("CREATE VIEW broken AS SELECT VESK_EMAIL, VESK_STATUS, CASE WHEN VESK_EMAIL = "
        "'m2@example.org' THEN " +
        failing + " ELSE VESK_NAME END AS VESK_NAME, VESK_DATE, VESK_RCVD FROM members");

    std::vector<std::string> addresses;
    PendingMemberHandlers handlers;
    handlers.member = [&](const std::string& address)
    {
        addresses.push_back(address);
        return true;
    };
    std::string error;
    EXPECT_FALSE(ReadPendingMembers(m_database, "broken", handlers, error));
    EXPECT_FALSE(error.empty());
    EXPECT_LT(addresses.size(), 5u);
    // The member table itself reads whole; the view goes, so the table can be made anew.
    EXPECT_TRUE(ReadPendingMembers(m_database, kTable, handlers, error)) << error;
    run("DROP VIEW broken");
}

TEST_P(RecipientTable, FindsMembersByExactAddressOnly)
{
    MakeTable({Member("o'brien@example.org", "Pat O'Brien"), Member("quiet@example.org", ""),
               Member("gone@example.org", "Gone"), Member("done@example.org", "Done", 1)});
    ASSERT_TRUE(m_database.Execute("DELETE FROM members WHERE VESK_NAME = 'Gone'"));

    struct Case
    {
        const char* address;
        bool found;
        const char* name;
    };
    const Case cases[] = {
        {"o'brien@example.org", true, "Pat O'Brien"},
        {"quiet@example.org", true, ""},
        {"done@example.org", true, "Done"}, // any status: the look-up is by address only
        {"gone@example.org", false, ""},
        {"nobody@example.org", false, ""},
        {"x' OR '1'='1", false, ""},
    };
    CRecipientSet set(m_database);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        std::string name = "stale";
        EXPECT_EQ(set.FindMember(kTable, c.address, name), c.found);
        EXPECT_EQ(name, c.name);
    }
}

TEST_P(RecipientTable, IncrementChangesOnlyTheFirstOfSharedAddresses)
{
    MakeTable({Member("twice@example.org", "First"), Member("twice@example.org", "Second"),
               Member("other@example.org", "Other")});
    CRecipientSet set(m_database);
    std::string name;
    ASSERT_TRUE(set.FindMember(kTable, "twice@example.org", name));
    const std::string other = name == "First" ? "Second" : "First";

    ASSERT_TRUE(set.IncrementReceived(kTable, "twice@example.org")) << set.LastError();
    std::map<std::string, int> received = ReceivedByName();
    EXPECT_EQ(received[name], 1);
    EXPECT_EQ(received[other], 0);
    EXPECT_EQ(received["Other"], 0);

    // Each call changes exactly one row, counting on from what the database holds.
    ASSERT_TRUE(m_database.Execute("UPDATE members SET VESK_RCVD = 40 WHERE VESK_NAME = 'Other'"));
    ASSERT_TRUE(set.IncrementReceived(kTable, "twice@example.org"));
    ASSERT_TRUE(set.IncrementReceived(kTable, "other@example.org"));
    received = ReceivedByName();
    EXPECT_EQ(received[name] + received[other], 2);
    EXPECT_EQ(received["Other"], 41);

    EXPECT_FALSE(set.IncrementReceived(kTable, "nobody@example.org"));
}

TEST_P(RecipientTable, IncrementCountsAnEmptyValueAsZero)
{
    MakeTable({Member("null@example.org", "Null")});
    ASSERT_TRUE(m_database.Execute("UPDATE members SET VESK_RCVD = NULL"));
    CRecipientSet set(m_database);
    ASSERT_TRUE(set.IncrementReceived(kTable, "null@example.org")) << set.LastError();
    EXPECT_EQ(ReceivedByName()["Null"], 1);
}

TEST_P(RecipientTable, TableNamesAreQuotedIdentifiers)
{
    const std::string quote = m_database.IdentifierQuote();
    ASSERT_EQ(quote, "\"");
    MakeTable({Member("plain@example.org", "Plain")});
    const std::string names[] = {"list members", "we\"ird \"\" name"};
    for (const std::string& table : names)
    {
        SCOPED_TRACE(table);
        MakeTable({Member("a@example.org", table), Member("b@example.org", "B", 1)}, table);
        CRecipientSet set(m_database);
        set.SetFilter(kPendingMemberFilter);
        ASSERT_TRUE(set.OpenTable(table)) << set.LastError();
        EXPECT_EQ(set.CountRecords(), 1);
        EXPECT_EQ(set.m_strEmail, "a@example.org");

        // The prepared look-ups follow the table they are asked about.
        std::string name;
        EXPECT_TRUE(set.FindMember(table, "a@example.org", name));
        EXPECT_EQ(name, table);
        EXPECT_FALSE(set.FindMember(kTable, "a@example.org", name));
        EXPECT_TRUE(set.FindMember(kTable, "plain@example.org", name));
        EXPECT_TRUE(set.IncrementReceived(table, "a@example.org"));
        EXPECT_EQ(ReceivedByName(table)[table], 1);
    }

    // A name that tries to end the identifier early only names a table that is not there.
    CRecipientSet set(m_database);
    EXPECT_FALSE(set.OpenTable("members\" WHERE 1=1; DROP TABLE \"members"));
    EXPECT_TRUE(set.OpenTable(kTable)) << set.LastError();
}

TEST_P(RecipientTable, MissingTableFailsQuietly)
{
    CRecipientSet set(m_database);
    set.SetFilter(kPendingMemberFilter);
    EXPECT_FALSE(set.OpenTable("no_such_table"));
    EXPECT_FALSE(set.LastError().empty());
    EXPECT_FALSE(set.IsOpen());
    EXPECT_TRUE(set.IsEOF());
    EXPECT_EQ(set.CountRecords(), 0);
    EXPECT_FALSE(set.MoveNext());
    EXPECT_FALSE(set.OpenTable(""));
    std::string name;
    EXPECT_FALSE(set.FindMember("no_such_table", "a@example.org", name));
    EXPECT_FALSE(set.IncrementReceived("no_such_table", "a@example.org"));

    std::string error;
    bool called = false;
    PendingMemberHandlers handlers;
    handlers.opened = [&] { called = true; };
    EXPECT_FALSE(ReadPendingMembers(m_database, "no_such_table", handlers, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(called);
}

TEST_P(RecipientTable, ClosingTheConnectionReleasesOpenSets)
{
    MakeTable(Numbered(3));
    CRecipientSet set(m_database);
    set.SetFilter(kPendingMemberFilter);
    ASSERT_TRUE(set.OpenTable(kTable));
    std::string name;
    ASSERT_TRUE(set.FindMember(kTable, "m1@example.org", name));
    m_database.Close();
    EXPECT_FALSE(set.MoveNext());
    EXPECT_FALSE(set.FindMember(kTable, "m1@example.org", name));
}

TEST_P(RecipientTable, CountsCommitWithoutWaitingForTheDiskOnPostgreSqlOnly)
{
    const bool postgres = GetParam() == "PostgreSQL";
    EXPECT_EQ(CommitCountsWithoutDiskWait(m_database), postgres) << m_database.LastError();
    if (postgres)
    {
        COdbcStatement show(m_database);
        ASSERT_TRUE(show.ExecuteDirect("SHOW synchronous_commit")) << show.LastError();
        show.BindTextColumn(1, 16);
        ASSERT_EQ(show.Fetch(), COdbcStatement::FetchResult::Row);
        EXPECT_EQ(show.TextColumn(1), "off");
    }

    // The connection counts on as before.
    MakeTable({Member("a@example.org", "A")});
    CRecipientSet set(m_database);
    ASSERT_TRUE(set.IncrementReceived(kTable, "a@example.org")) << set.LastError();
    EXPECT_EQ(ReceivedByName()["A"], 1);
}

// The pending selection is read in pages (SQLite: ranges of rowid; PostgreSQL: a cursor of the
// server's): across many pages no address is lost or doubled and the order is the plain
// selection's, and the connection is back to committing each statement afterwards.
TEST_P(RecipientTable, PendingMembersComeInTheSelectionsOrderPageByPage)
{
    constexpr int kMembers = 2500; // pages of 1000, the last one part full
    std::vector<MemberRow> rows;
    for (int i = 0; i < kMembers; ++i)
        rows.push_back(Member("m" + std::to_string((i * 7919) % kMembers) + "@example.org", "M",
                              i % 7 == 0 ? 1 : 0));
    MakeTable(rows);
    Run("DELETE FROM members WHERE VESK_EMAIL LIKE 'm1%'");
    const std::vector<std::string> expected = PlainSelection();
    ASSERT_GT(expected.size(), 1000u);
    std::string error;
    EXPECT_EQ(Pending(kTable, error), expected);

    // A page that ends exactly at the last row, and a single row.
    Run("DELETE FROM members WHERE VESK_STATUS <> 0");
    for (const std::size_t keep : {std::size_t(2000), std::size_t(1)})
    {
        while (PlainSelection().size() > keep)
            Run("DELETE FROM members WHERE VESK_EMAIL = '" + PlainSelection().back() + "'");
        EXPECT_EQ(Pending(kTable, error), PlainSelection()) << keep;
    }

    // What is written now is committed: a second connection sees it.
    ASSERT_TRUE(m_database.Execute("UPDATE members SET VESK_RCVD = 5"));
    COdbcDatabase other;
    ASSERT_TRUE(other.Open(m_strConnection)) << other.LastError();
    COdbcStatement select(other);
    ASSERT_TRUE(select.ExecuteDirect("SELECT MIN(VESK_RCVD) FROM members"));
    select.BindIntegerColumn(1);
    ASSERT_EQ(select.Fetch(), COdbcStatement::FetchResult::Row);
    EXPECT_EQ(select.IntegerColumn(1), 5);
}

// A view has no row identifiers of its own (SQLite answers rowid with NULL there): it is read
// whole, never taken for an empty list.
TEST_P(RecipientTable, AViewOfTheMembersIsReadWhole)
{
    MakeTable(Numbered(1500));
    Run("DROP VIEW IF EXISTS plain_view");
    Run("CREATE VIEW plain_view AS SELECT * FROM members WHERE VESK_EMAIL <> 'm3@example.org'");
    std::string error;
    const std::vector<std::string> addresses = Pending("plain_view", error);
    EXPECT_EQ(addresses.size(), 1499u);
    EXPECT_EQ(addresses, PlainSelection("plain_view"));
    Run("DROP VIEW plain_view");
}

// The batched look-up answers each address as FindMember does: found or not, the first row's
// name, its status; an address asked for twice gets the same answer twice.
TEST_P(RecipientTable, BatchedLookUpsAnswerAsOneByOne)
{
    std::vector<MemberRow> rows = {
        Member("o'brien@example.org", "Pat O'Brien"), Member("quiet@example.org", ""),
        Member("gone@example.org", "Gone"),           Member("done@example.org", "Done", 1),
        Member("twice@example.org", "First"),         Member("twice@example.org", "Second")};
    for (const MemberRow& row : Numbered(70))
        rows.push_back(row);
    MakeTable(rows);
    ASSERT_TRUE(m_database.Execute("DELETE FROM members WHERE VESK_NAME = 'Gone'"));

    const std::vector<std::string> special = {
        "o'brien@example.org", "quiet@example.org", "gone@example.org",  "done@example.org",
        "nobody@example.org",  "x' OR '1'='1",      "twice@example.org", "quiet@example.org"};
    std::vector<std::vector<std::string>> batches = {special, {"twice@example.org"}};
    std::vector<std::string> full; // 64: the largest batch, with three not in the table
    for (int i = 0; i < 64; ++i)
        full.push_back("m" + std::to_string(i * 11 % 73) + "@example.org");
    batches.push_back(full);
    for (std::size_t size = 1; size <= 9; ++size) // every padding of the prepared sizes
        batches.emplace_back(full.begin(), full.begin() + size);

    CRecipientSet set(m_database);
    for (const std::vector<std::string>& batch : batches)
    {
        SCOPED_TRACE(batch.size());
        std::vector<CRecipientSet::MemberFound> found;
        ASSERT_TRUE(set.FindMembers(kTable, batch, found)) << set.LastError();
        ASSERT_EQ(found.size(), batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i)
        {
            SCOPED_TRACE(batch[i]);
            std::string name = "stale";
            const bool one = set.FindMember(kTable, batch[i], name);
            EXPECT_EQ(found[i].found, one);
            EXPECT_EQ(found[i].name, one ? name : std::string());
            EXPECT_EQ(found[i].status, one ? set.m_nStatus : 0);
        }
    }
    std::vector<CRecipientSet::MemberFound> found;
    EXPECT_FALSE(set.FindMembers(kTable, std::vector<std::string>(65, "a@x"), found));
    EXPECT_TRUE(set.FindMembers(kTable, {}, found));
    EXPECT_FALSE(set.FindMembers("no_such_table", {"a@x"}, found));
}

// The batched counts grow the row whose name the look-up gave, by the times each member was
// delivered, counting on from what the database holds, an empty value as 0; a member gone from
// the table gets nothing and the others still get theirs.
TEST_P(RecipientTable, BatchedCountsGrowTheRowTheLookUpNames)
{
    std::vector<MemberRow> rows = {
        Member("twice@example.org", "First"), Member("twice@example.org", "Second"),
        Member("other@example.org", "Other"), Member("null@example.org", "Null")};
    for (int i = 0; i < 150; ++i)
        rows.push_back(Member("m" + std::to_string(i) + "@example.org", "M" + std::to_string(i)));
    MakeTable(rows);
    ASSERT_TRUE(m_database.Execute("UPDATE members SET VESK_RCVD = 40 WHERE VESK_NAME = 'Other'"));
    ASSERT_TRUE(m_database.Execute("UPDATE members SET VESK_RCVD = NULL WHERE VESK_NAME = 'Null'"));

    CRecipientSet set(m_database);
    std::vector<CRecipientSet::MemberFound> found;
    ASSERT_TRUE(set.FindMembers(kTable, {"twice@example.org"}, found));
    ASSERT_TRUE(found[0].found);
    const std::string first = found[0].name;
    const std::string second = first == "First" ? "Second" : "First";

    std::size_t changed = 0;
    ASSERT_TRUE(set.AddReceived(
        kTable, {{"twice@example.org", 1}, {"other@example.org", 3}, {"null@example.org", 1}},
        changed))
        << set.LastError();
    EXPECT_EQ(changed, 3u);
    std::map<std::string, int> received = ReceivedByName();
    EXPECT_EQ(received[first], 1);
    EXPECT_EQ(received[second], 0);
    EXPECT_EQ(received["Other"], 43);
    EXPECT_EQ(received["Null"], 1);

    // 150 members in batches of 64, one of them counted twice, one gone meanwhile.
    ASSERT_TRUE(m_database.Execute("DELETE FROM members WHERE VESK_NAME = 'M7'"));
    std::vector<std::pair<std::string, int>> counts;
    for (int i = 0; i < 150; ++i)
        counts.emplace_back("m" + std::to_string(i) + "@example.org", 1);
    counts.emplace_back("m3@example.org", 1);
    ASSERT_TRUE(set.AddReceived(kTable, counts, changed)) << set.LastError();
    EXPECT_EQ(changed, 149u);
    received = ReceivedByName();
    for (int i = 0; i < 150; ++i)
    {
        if (i != 7)
        {
            EXPECT_EQ(received["M" + std::to_string(i)], i == 3 ? 2 : 1) << i;
        }
    }
    EXPECT_EQ(received.count("M7"), 0u);

    ASSERT_TRUE(set.AddReceived(kTable, {{"nobody@example.org", 1}}, changed));
    EXPECT_EQ(changed, 0u);
    EXPECT_FALSE(set.AddReceived("no_such_table", {{"m1@example.org", 1}}, changed));
    EXPECT_EQ(ReceivedByName()["M1"], 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RecipientTable, testing::Values("SQLite", "PostgreSQL"),
                         [](const testing::TestParamInfo<std::string>& info)
                         { return info.param; });

TEST(DataSource, UnknownDriverFailsWithTheDriverManagersReason)
{
    COdbcDatabase database;
    EXPECT_FALSE(database.Open("DRIVER=No Such Driver;Database=x"));
    EXPECT_FALSE(database.IsOpen());
    EXPECT_NE(database.LastError().find("No Such Driver"), std::string::npos)
        << database.LastError();
}

TEST(DataSource, OpenFailureMessageMasksPasswords)
{
    struct Case
    {
        const char* connection;
        const char* shown;
    };
    const Case cases[] = {
        {"DRIVER=SQLite3;Database=/x.db", "DRIVER=SQLite3;Database=/x.db"},
        {"DSN=lists;UID=joe;PWD=secret", "DSN=lists;UID=joe;PWD=***"},
        {"pwd=secret;UID=joe;", "pwd=***;UID=joe;"},
        {"Server=h; Password = s3cr3t ;Port=5", "Server=h; Password =***;Port=5"},
        {"PassWord={a;b}}c};Uid=u", "PassWord=***;Uid=u"},
        {"PWD={unterminated;Uid=u", "PWD=***"},
        {"PWD=;Uid=u", "PWD=***;Uid=u"},
        {"DRIVER={My;PWD=x Driver};Uid=u", "DRIVER={My;PWD=x Driver};Uid=u"},
        {"UID=PWD=notakey;PWDX=keep", "UID=PWD=notakey;PWDX=keep"},
        {"mydsn", "mydsn"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskConnectionSecrets(c.connection), c.shown) << c.connection;
    EXPECT_EQ(DataSourceOpenFailureMessage("DSN=x;PWD=y"),
              "Could not open ODBC DSN=DSN=x;PWD=***.\n\n");
}

} // namespace

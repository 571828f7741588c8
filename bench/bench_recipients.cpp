// Prints the cost of the member table's operations on 100,000 members with an index on
// VESK_EMAIL, for every data source the tests use. The count is compared with its peer, a
// walk that fetches every row of the selection.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/COdbcDatabase.h"
#include "platform/COdbcStatement.h"
#include "recipients/CRecipientSet.h"
#include "recipients/MemberTableSetup.h"
#include "support/PgCluster.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kMembers = 100000;
constexpr char kTable[] = "members";
constexpr int kLookups = 20000;
constexpr int kIncrements = 2000;
constexpr int kCounts = 20;

double Microseconds(Clock::duration elapsed)
{
    return std::chrono::duration<double, std::micro>(elapsed).count();
}

std::string Address(int i)
{
    return "member" + std::to_string(i) + "@example.org";
}

bool Bench(const char* label, const std::string& connection)
{
    platform::COdbcDatabase database;
    if (!database.Open(connection))
    {
        std::fprintf(stderr, "%s: %s\n", label, database.LastError().c_str());
        return false;
    }
    std::vector<MemberRow> rows(kMembers);
    for (int i = 0; i < kMembers; ++i)
    {
        rows[i].email = Address(i);
        rows[i].name = "Member " + std::to_string(i);
    }
    std::string error;
    Clock::time_point start = Clock::now();
    if (!CreateMemberTable(database, kTable, true, error) ||
        !InsertMembers(database, kTable, rows, error))
    {
        std::fprintf(stderr, "%s: %s\n", label, error.c_str());
        return false;
    }
    const double loadMs = Microseconds(Clock::now() - start) / 1000;
    database.Execute("ANALYZE"); // PostgreSQL plans with fresh statistics; SQLite too

    CRecipientSet set(database);
    set.SetFilter(kPendingMemberFilter);
    set.OpenTable(kTable);
    start = Clock::now();
    long counted = 0;
    for (int i = 0; i < kCounts; ++i)
        counted = set.CountRecords();
    const double countUs = Microseconds(Clock::now() - start) / kCounts;

    start = Clock::now();
    long walked = 0;
    for (set.MoveFirst(); !set.IsEOF(); set.MoveNext())
        ++walked;
    const double walkUs = Microseconds(Clock::now() - start);
    set.Close();

    std::mt19937 random(17);
    std::uniform_int_distribution<int> pick(0, kMembers - 1);
    std::string name;
    int found = 0;
    start = Clock::now();
    for (int i = 0; i < kLookups; ++i)
        found += set.FindMember(kTable, Address(pick(random)), name) ? 1 : 0;
    const double findUs = Microseconds(Clock::now() - start) / kLookups;

    int incremented = 0;
    start = Clock::now();
    for (int i = 0; i < kIncrements; ++i)
        incremented += set.IncrementReceived(kTable, Address(pick(random))) ? 1 : 0;
    const double incrementUs = Microseconds(Clock::now() - start) / kIncrements;

    std::printf("%-28s load %7.0f ms | count %7.0f us (%ld rows; walk %7.0f us) | "
                "FindMember %6.1f us (%d/%d) | IncrementReceived %7.1f us (%d/%d)\n",
                label, loadMs, countUs, counted, walkUs, findUs, found, kLookups, incrementUs,
                incremented, kIncrements);
    return found == kLookups && incremented == kIncrements && counted == kMembers;
}

} // namespace

int main()
{
    std::string error;
    if (!testsupport::UseQuietOdbcDrivers(error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("send_bench_odbc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string sqlite = "DRIVER=SQLite3;Database=" + (dir / "members.db").string();

    bool ok = Bench("SQLite (default journal)", sqlite);
    std::filesystem::remove(dir / "members.db");
    ok = Bench("SQLite (WAL, NORMAL sync)", sqlite + ";JournalMode=WAL;SyncPragma=NORMAL") && ok;

    testsupport::CPgCluster cluster;
    if (!cluster.Start(error))
    {
        std::fprintf(stderr, "PostgreSQL: %s\n", error.c_str());
        ok = false;
    }
    else
        ok = Bench("PostgreSQL (psqlODBC)", cluster.ConnectionString()) && ok;
    cluster.Stop();
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}

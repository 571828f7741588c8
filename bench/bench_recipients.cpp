// Prints the cost of the member table's operations on 100,000 members with an index on
// VESK_EMAIL, for every data source the tests use: one member at a time, and in the batches of
// the send run (per member). The count is compared with its peer, a walk that fetches every row
// of the selection.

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

    // The same in batches of the largest size, as the send run makes them: members next to each
    // other in the table's order, as the walk of the status file meets them. Per member.
    const std::size_t batch = CRecipientSet::kMaxBatch;
    std::uniform_int_distribution<int> pickRun(0, kMembers - static_cast<int>(batch));
    std::vector<std::string> addresses(batch);
    std::vector<CRecipientSet::MemberFound> answers;
    int foundInBatches = 0;
    start = Clock::now();
    for (int i = 0; i < kLookups; i += static_cast<int>(batch))
    {
        const int first = pickRun(random);
        for (std::size_t j = 0; j < batch; ++j)
            addresses[j] = Address(first + static_cast<int>(j));
        set.FindMembers(kTable, addresses, answers);
        for (const CRecipientSet::MemberFound& answer : answers)
            foundInBatches += answer.found ? 1 : 0;
    }
    const int looked = (kLookups + static_cast<int>(batch) - 1) / static_cast<int>(batch) *
                       static_cast<int>(batch);
    const double findBatchUs = Microseconds(Clock::now() - start) / looked;

    std::size_t counted64 = 0;
    start = Clock::now();
    for (int i = 0; i < kLookups; i += static_cast<int>(batch))
    {
        std::vector<std::pair<std::string, int>> counts;
        const int first = pickRun(random);
        for (std::size_t j = 0; j < batch; ++j)
            counts.emplace_back(Address(first + static_cast<int>(j)), 1);
        std::size_t changed = 0;
        set.AddReceived(kTable, counts, changed);
        counted64 += changed;
    }
    const double countBatchUs = Microseconds(Clock::now() - start) / looked;

    std::printf("%-28s load %7.0f ms | count %7.0f us (%ld rows; walk %7.0f us) | "
                "FindMember %6.1f us (%d/%d) | IncrementReceived %7.1f us (%d/%d) | "
                "FindMembers %5.2f us/member | AddReceived %5.2f us/member (%zu/%d)\n",
                label, loadMs, countUs, counted, walkUs, findUs, found, kLookups, incrementUs,
                incremented, kIncrements, findBatchUs, countBatchUs, counted64, looked);
    return found == kLookups && incremented == kIncrements && counted == kMembers &&
           foundInBatches == looked;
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

// Times `parlendo members import` of a generated CSV file into SQLite (WAL), beside the library's
// plain batch insert of the same rows held in memory (InsertMembers), and a second import of the
// same file over the members it made (every row then an existing member). Each runs in a process
// of its own, so that its peak resident memory is its own.
//
//   bench_members_import PARLENDO [--members N] [--step-api] [--keep]
//
// --step-api adds StepAPI=1 to the connection string: the SQLite ODBC driver then hands a
// selection over row by row instead of holding all of it. Prints one line per run: seconds and
// peak RSS.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/COdbcDatabase.h"
#include "recipients/MemberTableSetup.h"

extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;

constexpr long kDefaultMembers = 1000000;
constexpr char kTable[] = "members";
constexpr char kSqliteOptions[] = ";JournalMode=WAL;SyncPragma=NORMAL";
constexpr char kStepApi[] = ";StepAPI=1";

struct Measure
{
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

std::string Address(long i)
{
    char text[64];
    std::snprintf(text, sizeof text, "member%07ld@example.org", i);
    return text;
}

// A name with a letter beyond ASCII, so that the import converts every name it stores.
std::string Name(long i)
{
    return "Zo\xC3\xAB Member " + std::to_string(i);
}

std::string Connection(const std::string& database, bool stepApi)
{
    return "DRIVER=SQLite3;Database=" + database + kSqliteOptions + (stepApi ? kStepApi : "");
}

bool WriteFiles(const std::string& dir, long members, bool stepApi)
{
    std::ofstream csv(dir + "/members.csv", std::ios::binary);
    csv << "email,name,status\r\n";
    for (long i = 0; i < members; ++i)
        csv << Address(i) << ",\"" << Name(i) << "\",0\r\n";
    std::ofstream ini(dir + "/Parlendo.ini", std::ios::binary);
    ini << "[VESK]\r\nDATADIR=" << dir << "/\r\nDBLINK=" << Connection(dir + "/import.db", stepApi)
        << "\r\n";
    std::ofstream list(dir + "/bench.list", std::ios::binary);
    list << "[LIST]\r\nNAME=Bench\r\nLISTID=bench\r\n[DB]\r\nTABLE=" << kTable
         << "\r\n[SMTP]\r\nCHARSET=utf-8\r\n";
    return csv.good() && ini.good() && list.good();
}

// Runs the program with its output thrown away; its time and peak memory.
Measure Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Measure measure;
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        return measure;
    }
    posix_spawn_file_actions_destroy(&actions);
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    measure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    measure.peakKb = usage.ru_maxrss;
    measure.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return measure;
}

// The library's batch insert of the rows, made and held in memory first, in a child process.
Measure LibraryInsert(const std::string& dir, long members, bool stepApi)
{
    int times[2];
    if (pipe(times) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
    {
        std::vector<MemberRow> rows(static_cast<std::size_t>(members));
        for (long i = 0; i < members; ++i)
        {
            rows[i].email = Address(i);
            rows[i].name = Name(i);
            rows[i].date = "2027-01-01";
        }
        platform::COdbcDatabase database;
        std::string error;
        const Clock::time_point start = Clock::now();
        const bool done = database.Open(Connection(dir + "/library.db", stepApi)) &&
                          CreateMemberTable(database, kTable, true, error) &&
                          InsertMembers(database, kTable, rows, error);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!done)
            std::fprintf(stderr, "library: %s %s\n", database.LastError().c_str(), error.c_str());
        (void)!write(times[1], &seconds, sizeof seconds);
        _exit(done ? 0 : 1);
    }
    close(times[1]);
    Measure measure;
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    if (read(times[0], &measure.seconds, sizeof measure.seconds) != sizeof measure.seconds)
        measure.seconds = 0;
    close(times[0]);
    measure.peakKb = usage.ru_maxrss;
    measure.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return measure;
}

void Print(const char* what, long members, const Measure& measure)
{
    std::printf("%-52s %9ld %8.2f s %7.1f MB%s\n", what, members, measure.seconds,
                measure.peakKb / 1024.0, measure.status == 0 ? "" : "  (failed)");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr,
                     "usage: bench_members_import PARLENDO [--members N] [--step-api] [--keep]\n");
        return 2;
    }
    const std::string parlendo = std::filesystem::absolute(argv[1]).string();
    long members = kDefaultMembers;
    bool keep = false;
    bool stepApi = false;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--members" && i + 1 < argc)
            members = std::atol(argv[++i]);
        else if (arg == "--keep")
            keep = true;
        else if (arg == "--step-api")
            stepApi = true;
    }
    char pattern[] = "/tmp/bench_members_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr)
        return 1;
    const std::string dir = made;
    if (!WriteFiles(dir, members, stepApi))
        return 1;

    std::printf("%-52s %9s %10s %10s\n", "", "rows", "time", "peak RSS");
    Print("library InsertMembers (rows held in memory)", members,
          LibraryInsert(dir, members, stepApi));
    const std::string ini = dir + "/Parlendo.ini";
    const std::string list = dir + "/bench.list";
    const std::string csv = dir + "/members.csv";
    const Measure create = Run({parlendo, "--ini", ini, "members", "create", list});
    if (create.status != 0)
        Print("parlendo members create", 0, create);
    Print("parlendo members import, new members", members,
          Run({parlendo, "--ini", ini, "members", "import", list, csv}));
    Print("parlendo members import again, all members known", members,
          Run({parlendo, "--ini", ini, "members", "import", list, csv}));
    Print("parlendo members import --dry-run, all members known", members,
          Run({parlendo, "--ini", ini, "members", "import", list, csv, "--dry-run"}));
    Print("parlendo members export", members,
          Run({parlendo, "--ini", ini, "members", "export", list}));
    if (!keep)
        std::filesystem::remove_all(dir);
    else
        std::printf("files kept in %s\n", dir.c_str());
    return 0;
}

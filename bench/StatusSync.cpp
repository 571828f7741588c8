// What it costs to make the recipient status marks durable: walks a status file and marks
// every line, as the send run does after each delivery, once per sync policy (none, every mark,
// every N marks, every T milliseconds, the default), and prints the mean microseconds per mark,
// the syncs done and how many marks a power cut could take back under that policy.
//
//   bench_status_sync [DIR] [MARKS] [REPS]
//
// DIR must be on the disk the data directory lives on (a tmpfs makes every sync free); the
// default is the current directory. MARKS lines per walk (2000), the median of REPS walks (3).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recipients/RecipientFile.h"

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kDefaultMarks = 2000;
constexpr int kDefaultReps = 3;
// A count no walk reaches: with RecipientFile::kNeverByAge, no sync before the close.
constexpr size_t kNeverByCount = static_cast<size_t>(-1);
constexpr milliseconds kNeverByAge = RecipientFile::kNeverByAge;

struct Policy
{
    const char* name;
    RecipientFile::MarkSync sync;
};

struct Result
{
    double microsPerMark = 0;
    size_t syncs = 0;
};

Result Walk(const std::string& path, const std::vector<std::string>& addresses,
            RecipientFile::MarkSync sync)
{
    std::string error;
    if (!WriteStatusFile(path, addresses, error))
    {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
        std::exit(1);
    }
    RecipientFile file(sync);
    if (!file.Open(path))
    {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), file.LastError().c_str());
        std::exit(1);
    }
    std::string address;
    const Clock::time_point start = Clock::now();
    size_t marks = 0;
    while (file.NextPending(address))
    {
        if (!file.MarkStatus('1'))
        {
            std::fprintf(stderr, "mark failed\n");
            std::exit(1);
        }
        ++marks;
    }
    file.Close();
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return {micros / static_cast<double>(std::max<size_t>(marks, 1)), file.SyncCount()};
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : ".";
    if (dir.back() != '/')
        dir += '/';
    const size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : kDefaultMarks;
    const int reps = argc > 3 ? std::atoi(argv[3]) : kDefaultReps;
    const std::string path = dir + "bench_status_sync.db";

    std::vector<std::string> addresses;
    for (size_t i = 0; i < count; ++i)
        addresses.push_back("member" + std::to_string(i) + "@example.test");

    const Policy policies[] = {
        {"no sync before close", {kNeverByCount, kNeverByAge}},
        {"every mark", {1, kNeverByAge}},
        {"every 8 marks", {8, kNeverByAge}},
        {"every 16 marks", {16, kNeverByAge}},
        {"every 32 marks", {32, kNeverByAge}},
        {"every 64 marks", {64, kNeverByAge}},
        {"every 256 marks", {256, kNeverByAge}},
        {"every 10 ms", {kNeverByCount, milliseconds(10)}},
        {"every 100 ms", {kNeverByCount, milliseconds(100)}},
        {"default (64 marks / 1 s)", RecipientFile::kMarkSync},
    };

    std::printf("%zu marks per walk, median of %d walks, in %s\n\n", count, reps, dir.c_str());
    std::printf("%-26s %12s %8s\n", "policy", "us/mark", "syncs");
    for (const Policy& policy : policies)
    {
        std::vector<Result> runs;
        for (int rep = 0; rep < reps; ++rep)
            runs.push_back(Walk(path, addresses, policy.sync));
        std::sort(runs.begin(), runs.end(),
                  [](const Result& a, const Result& b)
                  { return a.microsPerMark < b.microsPerMark; });
        const Result& median = runs[runs.size() / 2];
        std::printf("%-26s %12.1f %8zu\n", policy.name, median.microsPerMark, median.syncs);
    }
    std::remove(path.c_str());
    return 0;
}

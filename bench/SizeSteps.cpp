// What measuring a message for the SIZE extension (RFC 1870) costs, beside building and
// rendering it as the session sends it: the job's message built for COUNT members, rendered,
// then measured (interleaved, so both see the same load). A file part's body comes from the
// run's cache in both, as in a run. Prints the mean microseconds per message.
//
//   bench_size_steps INI JOBFILE [COUNT]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "transport/MessageSize.h"

#include "StepJob.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Enough messages for a steady mean in a second or two, few enough for a busy machine.
constexpr int kDefaultCount = 2000;

int Fail(const std::string& text)
{
    std::fprintf(stderr, "bench_size_steps: %s\n", text.c_str());
    return 1;
}

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return Fail("usage: bench_size_steps INI JOBFILE [COUNT]");
    const int count = argc == 4 ? std::atoi(argv[3]) : kDefaultCount;
    StepJob step;
    std::string error;
    if (count <= 0 || !LoadStepJob(argv[1], argv[2], step, error))
        return Fail(error.empty() ? "no messages to build" : error);

    CFileBodyCache files;
    Clock::duration rendered{};
    Clock::duration measured{};
    std::uint64_t bytes = 0;
    std::uint64_t declared = 0;
    for (int i = 0; i < count; ++i)
    {
        const Clock::time_point start = Clock::now();
        CMailMessage message;
        if (!BuildAndRender(message, step.content, *step.list, i, files, bytes))
            return Fail("a message could not be built");
        const Clock::time_point middle = Clock::now();
        std::uint64_t size = 0;
        if (!MessageSize(message, size))
            return Fail("a message could not be measured");
        declared += size;
        rendered += middle - start;
        measured += Clock::now() - middle;
    }

    std::printf("message bytes\t%llu\n", static_cast<unsigned long long>(bytes / count));
    std::printf("declared size\t%llu\n", static_cast<unsigned long long>(declared / count));
    std::printf("build and render, us\t%.2f\n", Micros(rendered) / count);
    std::printf("size measured, us\t%.2f\n", Micros(measured) / count);
    return 0;
}

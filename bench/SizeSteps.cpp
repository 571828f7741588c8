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

constexpr const char* kProgram = "bench_size_steps";

int Fail(const std::string& text)
{
    return StepFail(kProgram, text);
}

} // namespace

int main(int argc, char** argv)
{
    StepJob step;
    int count = 0;
    if (!ReadStepArguments(argc, argv, kProgram, step, count))
        return 1;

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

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

#include "app/DataPaths.h"
#include "app/MessageBuilder.h"
#include "config/JobInfo.h"
#include "config/ListRegistry.h"
#include "config/SuiteSettings.h"
#include "content/MessageContent.h"
#include "mime/CFileBodyCache.h"
#include "mime/MessageWalk.h"
#include "transport/MessageSize.h"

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
    SuiteSettings settings;
    std::string error;
    ListRegistry lists;
    JobInfo job;
    MessageContent content;
    if (count <= 0 || !LoadSuiteSettings(argv[1], settings, error) ||
        !lists.Load(datapaths::ListsDir(settings.m_strDataDir)) || !job.Load(argv[2]))
        return Fail("cannot read the settings, lists or job");
    const ListInfo* list = lists.Find(job.m_strListId);
    if (list == nullptr || !content.Load(datapaths::OutboxFile(
                               settings.m_strDataDir, job.m_strJobId, datapaths::kMessageExt)))
        return Fail("cannot find the list or the message");

    CFileBodyCache files;
    Clock::duration rendered{};
    Clock::duration measured{};
    std::uint64_t bytes = 0;
    std::uint64_t declared = 0;
    for (int i = 0; i < count; ++i)
    {
        const Clock::time_point start = Clock::now();
        CMailMessage message;
        std::string unreadable;
        const std::string address = "member" + std::to_string(i) + "@example.org";
        if (!BuildRecipientMessage(message, content, *list, "Member " + std::to_string(i), address,
                                   unreadable, &files) ||
            !WalkMessage(message,
                         [&bytes](const std::string& piece)
                         {
                             bytes += piece.size();
                             return true;
                         }))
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

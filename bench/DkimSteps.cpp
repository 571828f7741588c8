// What a DKIM signature adds to one member's message, measured without a server: the job's
// message built for COUNT members and rendered as the session sends it, unsigned and signed with
// the list's key (interleaved, so both see the same load), and the signature step alone, the
// SHA-256 of the body and the body's canonicalisation. Prints the mean microseconds per message.
//
//   bench_dkim_steps INI JOBFILE [COUNT]     the job's list must have a [DKIM] key

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/CSha256.h"

#include "app/DataPaths.h"
#include "app/MessageBuilder.h"
#include "config/JobInfo.h"
#include "config/ListRegistry.h"
#include "config/SuiteSettings.h"
#include "content/MessageContent.h"
#include "mime/CDkimBodyCanon.h"
#include "mime/CFileBodyCache.h"
#include "mime/MessageWalk.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Enough messages for a steady mean in a second or two, few enough for a busy machine.
constexpr int kDefaultCount = 2000;
// The signed data of a typical message: the signed header fields and the DKIM field, relaxed.
constexpr std::size_t kSignedBytes = 700;

int Fail(const std::string& text)
{
    std::fprintf(stderr, "bench_dkim_steps: %s\n", text.c_str());
    return 1;
}

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Builds and renders member `i`'s message; false when it cannot be built.
bool BuildAndRender(const MessageContent& content, const ListInfo& list, int i,
                    CFileBodyCache& files, std::size_t& bytes)
{
    CMailMessage message;
    std::string unreadable;
    const std::string address = "member" + std::to_string(i) + "@example.org";
    if (!BuildRecipientMessage(message, content, list, "Member " + std::to_string(i), address,
                               unreadable, &files))
        return false;
    return WalkMessage(message,
                       [&bytes](const std::string& piece)
                       {
                           bytes += piece.size();
                           return true;
                       });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return Fail("usage: bench_dkim_steps INI JOBFILE [COUNT]");
    const int count = argc == 4 ? std::atoi(argv[3]) : kDefaultCount;
    SuiteSettings settings;
    std::string error;
    ListRegistry lists;
    JobInfo job;
    MessageContent content;
    if (count <= 0 || !LoadSuiteSettings(argv[1], settings, error) ||
        !lists.Load(datapaths::ListsDir(settings.m_strDataDir)) || !job.Load(argv[2]))
        return Fail("cannot read the settings, lists or job");
    const ListInfo* signedList = lists.Find(job.m_strListId);
    if (signedList == nullptr || !signedList->m_pDkimKey ||
        !content.Load(
            datapaths::OutboxFile(settings.m_strDataDir, job.m_strJobId, datapaths::kMessageExt)))
        return Fail("cannot find the list with its DKIM key, or the message");
    // The same list read again, without its key.
    ListInfo unsignedList;
    ReadListFile(signedList->m_strFilePath, unsignedList);
    unsignedList.m_pDkimKey.reset();

    // 1. Whole messages, unsigned and signed in turn.
    CFileBodyCache files;
    Clock::duration plain{};
    Clock::duration signedTime{};
    std::size_t bytes = 0;
    std::string body;
    for (int i = 0; i < count; ++i)
    {
        const Clock::time_point start = Clock::now();
        if (!BuildAndRender(content, unsignedList, i, files, bytes))
            return Fail("a message could not be built");
        const Clock::time_point middle = Clock::now();
        if (!BuildAndRender(content, *signedList, i, files, bytes))
            return Fail("a signed message could not be built");
        plain += middle - start;
        signedTime += Clock::now() - middle;
    }
    {
        CMailMessage message;
        std::string unreadable;
        BuildRecipientMessage(message, content, unsignedList, "Member", "member@example.org",
                              unreadable, &files);
        WalkBody(message,
                 [&body](const std::string& piece)
                 {
                     body += piece;
                     return true;
                 });
    }

    // 2. The steps of a signature on their own.
    const std::string data(kSignedBytes, 'h');
    std::string out;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!signedList->m_pDkimKey->Sign(data, out))
            return Fail("the key cannot sign");
    const double sign = Micros(Clock::now() - start) / count;
    start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!platform::CSha256::Digest(body, out))
            return Fail("SHA-256 failed");
    const double hash = Micros(Clock::now() - start) / count;
    start = Clock::now();
    for (int i = 0; i < count; ++i)
        out = CDkimBodyCanon::Canonical(body);
    const double canon = Micros(Clock::now() - start) / count;

    std::printf("message bytes\t%zu\n", bytes / (2 * static_cast<std::size_t>(count)));
    std::printf("unsigned message, build and render, us\t%.2f\n", Micros(plain) / count);
    std::printf("signed message, build and render, us\t%.2f\n", Micros(signedTime) / count);
    std::printf("signature added, us\t%.2f\n", Micros(signedTime - plain) / count);
    std::printf("of which the signature step (%zu bytes), us\t%.2f\n", kSignedBytes, sign);
    std::printf("SHA-256 of the body (%zu bytes), us\t%.2f\n", body.size(), hash);
    std::printf("relaxed canonical form of the body, us\t%.2f\n", canon);
    return 0;
}

// What a DKIM signature adds to one member's message, measured without a server: the job's
// message built for COUNT members and rendered as the session sends it, unsigned and signed with
// the list's key (interleaved, so both see the same load), and the signature step alone, the
// SHA-256 of the body and the body's canonicalisation. Prints the mean microseconds per message.
//
//   bench_dkim_steps INI JOBFILE [COUNT]     the job's list must have a [DKIM] key

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/CSha256.h"

#include "app/MessageBuilder.h"
#include "mime/CDkimBodyCanon.h"
#include "mime/MessageWalk.h"

#include "StepJob.h"

namespace
{

using Clock = std::chrono::steady_clock;

// The signed data of a typical message: the signed header fields and the DKIM field, relaxed.
constexpr std::size_t kSignedBytes = 700;

constexpr const char* kProgram = "bench_dkim_steps";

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
    const MessageContent& content = step.content;
    const ListInfo* signedList = step.list;
    if (!signedList->m_pDkimKey)
        return Fail("the job's list has no DKIM key");
    // The same list read again, without its key.
    ListInfo unsignedList;
    ReadListFile(signedList->m_strFilePath, unsignedList);
    unsignedList.m_pDkimKey.reset();

    // 1. Whole messages, unsigned and signed in turn.
    CFileBodyCache files;
    Clock::duration plain{};
    Clock::duration signedTime{};
    std::uint64_t bytes = 0;
    std::string body;
    for (int i = 0; i < count; ++i)
    {
        const Clock::time_point start = Clock::now();
        if (CMailMessage message; !BuildAndRender(message, content, unsignedList, i, files, bytes))
            return Fail("a message could not be built");
        const Clock::time_point middle = Clock::now();
        if (CMailMessage message; !BuildAndRender(message, content, *signedList, i, files, bytes))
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

    std::printf("message bytes\t%llu\n",
                static_cast<unsigned long long>(bytes / (2 * static_cast<std::uint64_t>(count))));
    std::printf("unsigned message, build and render, us\t%.2f\n", Micros(plain) / count);
    std::printf("signed message, build and render, us\t%.2f\n", Micros(signedTime) / count);
    std::printf("signature added, us\t%.2f\n", Micros(signedTime - plain) / count);
    std::printf("of which the signature step (%zu bytes), us\t%.2f\n", kSignedBytes, sign);
    std::printf("SHA-256 of the body (%zu bytes), us\t%.2f\n", body.size(), hash);
    std::printf("relaxed canonical form of the body, us\t%.2f\n", canon);
    return 0;
}

// What a DKIM signature adds to one member's message, measured without a server: the job's
// message built for COUNT members and rendered as the session sends it, unsigned and signed with
// the list's key (interleaved, so both see the same load), and the signature step alone, the
// SHA-256 of the body and the body's canonicalisation, the walk of a built message's body and its
// header block, which the signer takes, and the signer's own work besides the key's signature
// (the body's canonical form and hash, the header's canonical form, the field, and setting all
// of it up), on one thread and on as many at once as a run's pool has. Prints the mean
// microseconds per message.
//
//   bench_dkim_steps INI JOBFILE [COUNT]     the job's list must have a [DKIM] key

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/CSha256.h"

#include "app/CRenderPool.h"
#include "app/MessageBuilder.h"
#include "mime/CDkimBodyCanon.h"
#include "mime/CDkimSigner.h"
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

// One member's message as the signer takes it.
struct SignedMessage
{
    const ListInfo& list;                   // with its key
    const std::vector<std::string>& pieces; // the body as it is sent
    const std::string& header;              // the header block
};

// What a message's signer takes on `threads` threads at once, mean microseconds per message.
struct SignerTimes
{
    double besides = 0;   // besides the key's signature
    double signature = 0; // the key's signature alone
};

// Each thread makes the message's signature field, then a signature of the same size alone, in
// turn, `count` times.
SignerTimes SignerWork(const SignedMessage& message, int count, int threads)
{
    const platform::CSigningKey& key = *message.list.m_pDkimKey;
    std::vector<SignerTimes> results(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < results.size(); ++t)
        workers.emplace_back(
            [&, t]
            {
                const std::string data(kSignedBytes, 'h');
                std::string field;
                std::string reason;
                std::string signature;
                Clock::duration besides{};
                Clock::duration alone{};
                for (int i = 0; i < count; ++i)
                {
                    const Clock::time_point begin = Clock::now();
                    CDkimSigner signer(key, message.list.m_strDkimDomain,
                                       message.list.m_strDkimSelector);
                    for (const std::string& piece : message.pieces)
                        signer.AddWirePiece(piece);
                    signer.Sign(message.header, field, reason);
                    const Clock::time_point signedAt = Clock::now();
                    key.Sign(data, signature);
                    const Clock::duration signing = Clock::now() - signedAt;
                    besides += (signedAt - begin) - signing;
                    alone += signing;
                }
                results[t] = {Micros(besides) / count, Micros(alone) / count};
            });
    for (std::thread& worker : workers)
        worker.join();
    SignerTimes mean;
    for (const SignerTimes& result : results)
    {
        mean.besides += result.besides / threads;
        mean.signature += result.signature / threads;
    }
    return mean;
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

    // 3. The signer's own work on one member's message, built unsigned: its body pieces as they
    // are sent and its header block, signed on one thread, and on as many as the run's pool has.
    CMailMessage message;
    std::string unreadable;
    BuildRecipientMessage(message, content, unsignedList, "Member", "member@example.org",
                          unreadable, &files);
    message.FreezeDate();
    std::vector<std::string> pieces;
    start = Clock::now();
    for (int i = 0; i < count; ++i)
    {
        pieces.clear();
        WalkBody(message,
                 [&pieces](const std::string& piece)
                 {
                     pieces.push_back(piece);
                     return true;
                 });
    }
    const double walk = Micros(Clock::now() - start) / count;
    std::string block;
    start = Clock::now();
    for (int i = 0; i < count; ++i)
        block = message.BuildHeader();
    const double header = Micros(Clock::now() - start) / count;
    const SignedMessage signedMessage{*signedList, pieces, block};
    const SignerTimes alone = SignerWork(signedMessage, count, 1);
    const int threads = static_cast<int>(CRenderPool::SigningThreads());
    const SignerTimes together = SignerWork(signedMessage, count, threads);
    std::printf("message bytes\t%llu\n",
                static_cast<unsigned long long>(bytes / (2 * static_cast<std::uint64_t>(count))));
    std::printf("unsigned message, build and render, us\t%.2f\n", Micros(plain) / count);
    std::printf("signed message, build and render, us\t%.2f\n", Micros(signedTime) / count);
    std::printf("signature added, us\t%.2f\n", Micros(signedTime - plain) / count);
    std::printf("of which the signature step (%zu bytes), us\t%.2f\n", kSignedBytes, sign);
    std::printf("SHA-256 of the body (%zu bytes), us\t%.2f\n", body.size(), hash);
    std::printf("relaxed canonical form of the body, us\t%.2f\n", canon);
    std::printf("body walked as it is sent, us\t%.2f\n", walk);
    std::printf("header block built, us\t%.2f\n", header);
    std::printf("signer's own work besides its signature, us\t%.2f\n", alone.besides);
    std::printf("signer's own work besides its signature, %d threads at once, us\t%.2f\n", threads,
                together.besides);
    std::printf("the signature alone, %d threads at once, us\t%.2f\n", threads, together.signature);
    return 0;
}

// POP3 reply handling on arbitrary server bytes, without sockets: the reply collector and the
// status indicator on every line, then a login (greeting, USER, PASS, QUIT) over the in-memory
// stream. Nothing may crash, and a login needs three positive replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/CMemoryStream.h"
#include "transport/CPop3Connection.h"
#include "transport/CReplyCollector.h"
#include "transport/Pop3Reply.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

int CountOk(const std::string& text)
{
    int count = 0;
    for (std::size_t i = 0; i + 3 <= text.size(); ++i)
        if (text[i] == '+' && (text[i + 1] | 0x20) == 'o' && (text[i + 2] | 0x20) == 'k')
            ++count;
    return count;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string script(reinterpret_cast<const char*>(data), size);
    const std::size_t piece = size > 0 ? 1 + data[0] % 32 : 1;

    int positive = 0;
    CReplyCollector collector;
    for (std::size_t at = 0; at < script.size(); at += piece)
        if (collector.Put(std::string_view(script).substr(at, piece)) == ReplyState::Complete)
            positive += IsPositivePop3Reply(collector.Take()) ? 1 : 0;
    Check(positive <= CountOk(script));

    testsupport::CMemoryStream server;
    for (std::size_t at = 0; at < script.size(); at += piece)
        server.Serve(script.substr(at, piece));
    PopSettings settings;
    settings.required = true;
    settings.server = "pop.example.org";
    settings.user = "owner";
    settings.password = "s3cret!";
    settings.timeoutMs = 1000;
    CPop3Connection pop;
    pop.SetConnector(server.Connector());
    const bool in = pop.Login(settings);
    Check(!in || CountOk(script) >= 3);
    pop.Quit();
    return 0;
}

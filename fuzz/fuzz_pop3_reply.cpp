// POP3 reply handling on arbitrary server bytes: greeting, USER, PASS and QUIT read from a
// real loopback socket. Nothing may crash, and a login needs three positive replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "LoopbackPeer.h"
#include "transport/CPop3Connection.h"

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
    CLoopbackPeer peer(script);
    CPop3Connection pop;
    pop.SetTimeout(1000);
    const bool in = pop.Login("127.0.0.1", "owner", "s3cret!", peer.Port());
    Check(!in || CountOk(script) >= 3);
    pop.Quit();
    return 0;
}

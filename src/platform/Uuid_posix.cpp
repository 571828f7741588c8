#include "platform/Uuid.h"

#include <sys/random.h>

namespace platform
{

std::string NewUuid()
{
    unsigned char bytes[16];
    size_t have = 0;
    while (have < sizeof bytes)
    {
        const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
        if (got <= 0)
            return {};
        have += static_cast<size_t>(got);
    }
    return FormatUuidV4(bytes);
}

} // namespace platform

#include "transport/Pop3Reply.h"

#include <cctype>

bool IsPositivePop3Reply(std::string_view reply)
{
    static constexpr char kOk[] = "+OK";
    if (reply.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(reply[i])) != kOk[i])
            return false;
    return true;
}

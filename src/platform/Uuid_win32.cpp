#include "platform/Uuid.h"

#include <rpc.h>

namespace platform
{

std::string NewUuid()
{
    UUID uuid{};
    if (UuidCreate(&uuid) != RPC_S_OK)
        return {};
    RPC_CSTR text = nullptr;
    if (UuidToStringA(&uuid, &text) != RPC_S_OK || text == nullptr)
        return {};
    std::string result(reinterpret_cast<const char*>(text));
    RpcStringFreeA(&text);
    return result; // already lowercase 8-4-4-4-12
}

} // namespace platform

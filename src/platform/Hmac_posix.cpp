#include "platform/Hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace platform
{

bool HmacSha256(std::string_view key, std::string_view data, std::string& mac)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty key is still a key (RFC 2104 section 2 pads it with zeros); OpenSSL wants a
    // non-null pointer for it.
    static const unsigned char kNoKey = 0;
    const void* keyBytes = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
    const unsigned char* result =
        HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    if (result == nullptr || length != kSha256Bytes)
    {
        mac.clear();
        return false;
    }
    mac.assign(reinterpret_cast<const char*>(digest), length);
    return true;
}

} // namespace platform

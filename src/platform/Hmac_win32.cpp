#include "platform/Hmac.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace platform
{

namespace
{

// NTSTATUS success as bcrypt answers it (ntstatus.h clashes with windows.h).
constexpr NTSTATUS kStatusSuccess = 0;

// Closes the algorithm provider and the hash object whatever way the computation ends.
class CCngHmac
{
public:
    CCngHmac() = default;
    CCngHmac(const CCngHmac&) = delete;
    CCngHmac& operator=(const CCngHmac&) = delete;
    ~CCngHmac()
    {
        if (m_hHash != nullptr)
            BCryptDestroyHash(m_hHash);
        if (m_hAlgorithm != nullptr)
            BCryptCloseAlgorithmProvider(m_hAlgorithm, 0);
    }

    bool Compute(std::string_view key, std::string_view data, std::string& mac)
    {
        if (BCryptOpenAlgorithmProvider(&m_hAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                        BCRYPT_ALG_HANDLE_HMAC_FLAG) != kStatusSuccess)
            return false;
        // An empty key is still a key (RFC 2104 section 2 pads it with zeros).
        UCHAR noKey = 0;
        PUCHAR keyBytes =
            key.empty() ? &noKey : reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
        // The hash object's memory is left to CNG (Windows 7 and later).
        if (BCryptCreateHash(m_hAlgorithm, &m_hHash, nullptr, 0, keyBytes,
                             static_cast<ULONG>(key.size()), 0) != kStatusSuccess)
            return false;
        if (!data.empty() &&
            BCryptHashData(m_hHash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                           static_cast<ULONG>(data.size()), 0) != kStatusSuccess)
            return false;
        UCHAR digest[kSha256Bytes];
        if (BCryptFinishHash(m_hHash, digest, sizeof digest, 0) != kStatusSuccess)
            return false;
        mac.assign(reinterpret_cast<const char*>(digest), sizeof digest);
        return true;
    }

private:
    BCRYPT_ALG_HANDLE m_hAlgorithm = nullptr;
    BCRYPT_HASH_HANDLE m_hHash = nullptr;
};

} // namespace

bool HmacSha256(std::string_view key, std::string_view data, std::string& mac)
{
    CCngHmac hmac;
    if (hmac.Compute(key, data, mac))
        return true;
    mac.clear();
    return false;
}

} // namespace platform

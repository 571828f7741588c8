#include "platform/CSha256.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "platform/Hmac.h"

namespace platform
{

namespace
{
// NTSTATUS success as bcrypt answers it (ntstatus.h clashes with windows.h).
constexpr NTSTATUS kStatusSuccess = 0;
} // namespace

// The algorithm provider and the hash object, closed whatever way the hashing ends.
struct CSha256::State
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State()
    {
        if (hash != nullptr)
            BCryptDestroyHash(hash);
        if (algorithm != nullptr)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

CSha256::CSha256() : m_pState(std::make_unique<State>())
{
    // The hash object's memory is left to CNG (Windows 7 and later).
    if (BCryptOpenAlgorithmProvider(&m_pState->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) !=
            kStatusSuccess ||
        BCryptCreateHash(m_pState->algorithm, &m_pState->hash, nullptr, 0, nullptr, 0, 0) !=
            kStatusSuccess)
        m_pState.reset();
}

CSha256::~CSha256() = default;

void CSha256::Update(std::string_view data)
{
    // CNG takes at most a ULONG of bytes at a time.
    constexpr std::size_t kMaxPiece = 1u << 30;
    while (m_pState && !data.empty())
    {
        const std::string_view piece = data.substr(0, kMaxPiece);
        if (BCryptHashData(m_pState->hash,
                           reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())),
                           static_cast<ULONG>(piece.size()), 0) != kStatusSuccess)
            m_pState.reset();
        data.remove_prefix(piece.size());
    }
}

bool CSha256::Final(std::string& digest)
{
    digest.clear();
    UCHAR bytes[kSha256Bytes];
    const bool done =
        m_pState && BCryptFinishHash(m_pState->hash, bytes, sizeof bytes, 0) == kStatusSuccess;
    m_pState.reset();
    if (done)
        digest.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return done;
}

bool CSha256::Digest(std::string_view data, std::string& digest)
{
    CSha256 hash;
    hash.Update(data);
    return hash.Final(digest);
}

} // namespace platform

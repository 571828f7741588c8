#include "platform/CSha256.h"

#include <openssl/evp.h>

#include "platform/Hmac.h"

namespace platform
{

namespace
{

// SHA-256 looked up in OpenSSL's provider store once, for every hash the program makes: with
// EVP_sha256() each set-up looks it up again, under a lock that every hashing thread shares,
// which costs more than hashing a short text.
const EVP_MD* Sha256()
{
    static EVP_MD* const kFetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return kFetched != nullptr ? kFetched : EVP_sha256();
}

} // namespace

struct CSha256::State
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

CSha256::CSha256() : m_pState(std::make_unique<State>())
{
    if (m_pState->context == nullptr ||
        EVP_DigestInit_ex(m_pState->context, Sha256(), nullptr) != 1)
        m_pState.reset();
}

CSha256::~CSha256() = default;

void CSha256::Update(std::string_view data)
{
    if (m_pState && !data.empty() &&
        EVP_DigestUpdate(m_pState->context, data.data(), data.size()) != 1)
        m_pState.reset();
}

bool CSha256::Final(std::string& digest)
{
    digest.clear();
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = m_pState && EVP_DigestFinal_ex(m_pState->context, bytes, &length) == 1 &&
                      length == kSha256Bytes;
    m_pState.reset();
    if (done)
        digest.assign(reinterpret_cast<const char*>(bytes), length);
    return done;
}

bool CSha256::Digest(std::string_view data, std::string& digest)
{
    CSha256 hash;
    hash.Update(data);
    return hash.Final(digest);
}

} // namespace platform

#include "platform/CSigningKey.h"

#include <memory>
#include <mutex>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace platform
{

namespace
{

struct ContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// A signing context set up with the key, and one to sign with that starts as its copy: setting
// one up looks the algorithms up in OpenSSL's provider store, which takes a lock that every
// signing thread shares, and costs several times more than a copy when threads sign at once.
struct Prepared
{
    Context setUp;
    Context work;
};

} // namespace

struct CSigningKey::State
{
    EVP_PKEY* key = nullptr;
    // Prepared contexts not in use: a signature takes one and gives it back, so that there
    // are as many as threads have signed at once, each set up once.
    std::mutex mutex;
    std::vector<Prepared> spare;
    ~State()
    {
        spare.clear();
        EVP_PKEY_free(key);
    }
};

namespace
{

// A key file protected by a passphrase is refused rather than prompted for: the engine runs
// without anyone to type it.
int NoPassphrase(char*, int, int, void*)
{
    return -1;
}

// A context set up for signing with the key: RSA keys over SHA-256; Ed25519 hashes inside the
// signature scheme and takes no digest of its own. False when the system cannot.
bool Prepare(EVP_PKEY* key, bool rsa, Prepared& prepared)
{
    prepared.setUp.reset(EVP_MD_CTX_new());
    prepared.work.reset(EVP_MD_CTX_new());
    return prepared.setUp && prepared.work &&
           EVP_DigestSignInit(prepared.setUp.get(), nullptr, rsa ? EVP_sha256() : nullptr, nullptr,
                              key) == 1;
}

// Signs `data` with a fresh copy of the prepared context.
bool SignWith(Prepared& prepared, std::string_view data, std::string& signature)
{
    if (EVP_MD_CTX_copy_ex(prepared.work.get(), prepared.setUp.get()) != 1)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t length = 0;
    if (EVP_DigestSign(prepared.work.get(), nullptr, &length, bytes, data.size()) != 1)
        return false;
    std::string result(length, '\0');
    if (EVP_DigestSign(prepared.work.get(), reinterpret_cast<unsigned char*>(result.data()),
                       &length, bytes, data.size()) != 1)
        return false;
    result.resize(length);
    signature = std::move(result);
    return true;
}

} // namespace

CSigningKey::CSigningKey() = default;
CSigningKey::~CSigningKey() = default;

bool CSigningKey::Load(const std::string& path, std::string& reason)
{
    m_pState.reset();
    std::string pem;
    if (!ReadPem(path, pem, reason))
        return false;
    auto state = std::make_unique<State>();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio != nullptr)
    {
        state->key = PEM_read_bio_PrivateKey(bio, nullptr, &NoPassphrase, nullptr);
        BIO_free(bio);
    }
    if (state->key == nullptr)
    {
        reason = kKeyNotPem;
        return false;
    }
    switch (EVP_PKEY_base_id(state->key))
    {
    case EVP_PKEY_RSA:
        m_type = Type::Rsa;
        break;
    case EVP_PKEY_ED25519:
        m_type = Type::Ed25519;
        break;
    default:
        reason = kKeyWrongType;
        return false;
    }
    m_nBits = EVP_PKEY_bits(state->key);
    m_pState = std::move(state);
    return true;
}

bool CSigningKey::Sign(std::string_view data, std::string& signature) const
{
    signature.clear();
    if (!m_pState)
        return false;
    Prepared prepared;
    {
        const std::lock_guard lock(m_pState->mutex);
        if (!m_pState->spare.empty())
        {
            prepared = std::move(m_pState->spare.back());
            m_pState->spare.pop_back();
        }
    }
    if (!prepared.setUp && !Prepare(m_pState->key, m_type == Type::Rsa, prepared))
        return false;
    const bool signedIt = SignWith(prepared, data, signature);
    if (!signedIt)
        signature.clear();
    const std::lock_guard lock(m_pState->mutex);
    m_pState->spare.push_back(std::move(prepared));
    return signedIt;
}

} // namespace platform

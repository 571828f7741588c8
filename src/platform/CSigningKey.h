#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform
{

// A private key read from a PEM file, for signatures made with the system's cryptography:
// RSA (PKCS#8 "PRIVATE KEY" or PKCS#1 "RSA PRIVATE KEY") and, where the system offers it,
// Ed25519 (PKCS#8). Several threads may sign with it at once; each thread's signatures reuse what
// the system set up for its first one.
class CSigningKey
{
public:
    enum class Type
    {
        Rsa,
        Ed25519
    };

    CSigningKey();
    ~CSigningKey();
    CSigningKey(const CSigningKey&) = delete;
    CSigningKey& operator=(const CSigningKey&) = delete;

    // Reads the key. False, with a short reason ("cannot be read", "is not a PEM private key
    // without a passphrase", ...), when the file cannot be read, holds no usable key or holds a
    // key of a type this build cannot sign with. The file is read with ReadNamedFile: a
    // symbolic link to a key is followed, and a pipe, a device, a folder or a file larger than
    // kMaxKeyFileBytes is refused before anything is read, so a key path that never ends
    // cannot hold start-up.
    bool Load(const std::string& path, std::string& reason);

    Type GetType() const { return m_type; }
    // The size of the key in bits (the modulus of an RSA key).
    int GetBits() const { return m_nBits; }
    // Whether users other than its owner had rights on the key file when it was read (POSIX
    // mode & 077, the test ssh makes of a private key); never on Windows.
    bool IsOpenToOthers() const { return m_bOpenToOthers; }

    // Signs `data`: RSA keys with RSASSA-PKCS1-v1_5 over its SHA-256 digest (RFC 8017 section
    // 8.2), Ed25519 keys with pure Ed25519 over the data itself (RFC 8032 section 5.1). False,
    // with `signature` empty, when no key is loaded or the system cannot sign.
    bool Sign(std::string_view data, std::string& signature) const;

private:
    // Reads the key file's text and notes who else may read it; false with the reason.
    bool ReadPem(const std::string& path, std::string& pem, std::string& reason);

    struct State;
    std::unique_ptr<State> m_pState; // null until a key is loaded
    Type m_type = Type::Rsa;
    int m_nBits = 0;
    bool m_bOpenToOthers = false;
};

// A PEM private key is a few KB (RSA-4096 about 3.3 KB, Ed25519 under 200 bytes); a key file
// above this is refused before a byte of it is read.
inline constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// Why a key file could not be used, as Load says it.
inline constexpr const char* kKeyUnreadable = "cannot be read";
inline constexpr const char* kKeyNotRegular =
    "is not a regular file (a pipe, a device or a folder cannot hold a key)";
inline constexpr const char* kKeyTooLarge = "is larger than 64 KiB, more than any PEM private key";
static_assert(kMaxKeyFileBytes == 64 * 1024, "kKeyTooLarge names the limit");
inline constexpr const char* kKeyNotPem = "is not a PEM private key without a passphrase";
inline constexpr const char* kKeyWrongType =
    "holds a key of a type that cannot sign (accepted: RSA or Ed25519)";

} // namespace platform

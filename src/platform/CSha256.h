#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform
{

// SHA-256 (FIPS 180-4) over data given in pieces, from the system's cryptography.
class CSha256
{
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    // Adds the bytes to what is hashed.
    void Update(std::string_view data);
    // The kSha256Bytes-byte digest of every byte given since construction. False, with `digest`
    // empty, when the system could not compute it. The object is spent afterwards.
    bool Final(std::string& digest);

    // The digest of one text.
    static bool Digest(std::string_view data, std::string& digest);

private:
    struct State;
    std::unique_ptr<State> m_pState; // null once the system has failed
};

} // namespace platform

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform
{

// Bytes of a SHA-256 digest, and so of its HMAC (FIPS 180-4 section 6.2; RFC 2104 section 2).
inline constexpr std::size_t kSha256Bytes = 32;

// HMAC-SHA256 (RFC 2104 with SHA-256) of `data` under `key`, as kSha256Bytes raw bytes in `mac`.
// False, with `mac` empty, when the system's cryptography cannot compute it.
bool HmacSha256(std::string_view key, std::string_view data, std::string& mac);

} // namespace platform

#pragma once

#include <string>

namespace platform
{

// A new random UUID in its 36-character lowercase text form (8-4-4-4-12 hex digits).
// Answers an empty text when the system cannot supply one.
std::string NewUuid();

// Formats 16 bytes as a version-4 UUID text (the version and variant bits are set here).
std::string FormatUuidV4(const unsigned char (&bytes)[16]);

} // namespace platform

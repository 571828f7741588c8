#pragma once

#include <cstddef>
#include <string>

// Base64 bytes per line of a body: 57 bytes make exactly 76 characters, the line length of
// RFC 2045 section 6.8.
inline constexpr std::size_t kBase64LineBytes = 57;
inline constexpr std::size_t kBase64LineLength = 76;

// Appends the base64 form (RFC 2045 section 6.8) of `length` bytes to `out` in lines of 76
// characters, each followed by CR LF, the last line shorter where the bytes run out. A body
// encoded in several calls is the same as one encoded at once as long as every call but the
// last hands over a multiple of kBase64LineBytes.
void AppendBase64Lines(const unsigned char* data, std::size_t length, std::string& out);

// The size of the text AppendBase64Lines gives for `length` bytes.
std::size_t Base64LinesSize(std::size_t length);

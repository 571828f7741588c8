#pragma once

namespace platform
{

// Separator inside the fixed parts of data-directory paths ("outbox\" on Windows, "outbox/"
// elsewhere). The data directory setting carries its own trailing separator.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

} // namespace platform

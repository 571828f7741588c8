#pragma once

#include <string>

namespace testsupport
{

// A fresh, empty directory under the test temp folder, ending with '/'.
std::string MakeTempDir(const std::string& name);

// The project's source folder, for fixtures and helper scripts.
inline std::string SourceDir()
{
    return SEND_SOURCE_DIR;
}

// Debian's Python, which has the email package and aiosmtpd.
inline std::string Python()
{
    return SEND_TEST_PYTHON;
}

} // namespace testsupport

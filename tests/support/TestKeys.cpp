#include "support/TestKeys.h"

#include <cstdlib>

#include "support/TestPaths.h"

namespace testsupport
{

std::string TestKeyDir()
{
    if (const char* given = std::getenv("SEND_TEST_KEY_DIR"); given != nullptr && *given != '\0')
    {
        std::string dir = given;
#ifdef _WIN32
        // Wine shows the host's root as drive Z:.
        if (dir.front() == '/')
            dir = "Z:" + dir;
#endif
        return dir + "/";
    }
#ifdef _WIN32
    return {};
#else
    static const std::string made = []
    {
        const std::string dir = MakeTempDir("keys");
        const std::string command =
            "bash '" + SourceDir() + "/tests/support/make-test-keys.sh' '" + dir + "'";
        return std::system(command.c_str()) == 0 ? dir : std::string();
    }();
    return made;
#endif
}

} // namespace testsupport

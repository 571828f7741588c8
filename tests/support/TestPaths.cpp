#include "support/TestPaths.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace testsupport
{

std::string MakeTempDir(const std::string& name)
{
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::path(testing::TempDir()) / ("send_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string() + "/";
}

} // namespace testsupport

#include "support/TestFiles.h"

#include "platform/Files.h"

namespace testsupport
{

std::string ReadAll(const std::string& path)
{
    std::string text;
    platform::ReadWholeFile(path, text);
    return text;
}

} // namespace testsupport

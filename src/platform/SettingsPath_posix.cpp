#include "platform/SettingsPath.h"

#include <cstdlib>

namespace platform
{

std::string DefaultSettingsPath()
{
    const char* fromEnvironment = std::getenv("PARLENDO_INI");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    return std::string("/etc/") + kSettingsFileName;
}

} // namespace platform

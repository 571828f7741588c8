#include "platform/SettingsLocation.h"

#include <cstdlib>

namespace platform
{

namespace
{
constexpr const char* kEnvironmentName = "PARLENDO_INI";
constexpr const char* kSystemPath = "/etc/Parlendo.ini";
} // namespace

std::string SuiteSettingsPath(const std::string& explicitPath)
{
    if (!explicitPath.empty())
        return explicitPath;
    const char* fromEnvironment = std::getenv(kEnvironmentName);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    return kSystemPath;
}

} // namespace platform

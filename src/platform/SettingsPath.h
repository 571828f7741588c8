#pragma once

#include <string>

namespace platform
{

// File name of the suite settings file.
inline constexpr const char* kSettingsFileName = "Parlendo.ini";

// Where the suite settings file is looked for when no other path is given.
// Windows: "<Windows directory>\Parlendo.ini" (where the suite's manager keeps it).
// POSIX: the environment variable PARLENDO_INI when set and not empty, else /etc/Parlendo.ini.
std::string DefaultSettingsPath();

} // namespace platform

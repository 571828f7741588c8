#pragma once

#include <string>

namespace platform
{

// Where the suite settings file is. POSIX: `explicitPath` when the caller has one (the
// --ini option), else $PARLENDO_INI when set and not empty, else /etc/Parlendo.ini.
// Windows: `explicitPath` when given, else Parlendo.ini in the Windows directory.
std::string SuiteSettingsPath(const std::string& explicitPath);

} // namespace platform

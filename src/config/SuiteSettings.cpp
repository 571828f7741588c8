#include "config/SuiteSettings.h"

#include "config/CIniFile.h"

namespace
{
// The buffer the manager's settings are read into (MAX_PATH).
constexpr size_t kSettingBufferSize = 260;
} // namespace

bool LoadSuiteSettings(const std::string& iniPath, SuiteSettings& settings, std::string& error)
{
    CIniFile ini;
    const bool loaded = ini.Load(iniPath);
    if (!loaded)
        error = ini.GetError();
    settings.m_strDataDir = ini.GetString("VESK", "DATADIR", "", kSettingBufferSize);
    settings.m_strDbLink = ini.GetString("VESK", "DBLINK", "", kSettingBufferSize);
    return loaded;
}

/*
 * Loads the settings and list files for a command and prints its results and complaints. A false
 * return has already been explained on standard error, so callers only pick an exit code.
 */
#include "parlendo/CToolContext.h"

#include <cstdio>

#include "platform/Files.h"

#include "config/ListRegistry.h"

namespace
{

constexpr const char* kNoDataDir = "the settings file names no DATADIR: ";
constexpr const char* kNoListFile = "list file not found: ";

} // namespace

bool CToolContext::LoadSettings()
{
    std::string error;
    if (!LoadSuiteSettings(m_strSettingsPath, m_settings, error) || m_settings.m_strDataDir.empty())
    {
        Complain(kNoDataDir + m_strSettingsPath + (error.empty() ? "" : " (" + error + ")"));
        return false;
    }
    return true;
}

bool CToolContext::LoadList(const std::string& listFile, ListInfo& list) const
{
    if (!platform::FileExists(listFile))
    {
        Complain(kNoListFile + listFile);
        return false;
    }
    ReadListFile(listFile, list);
    // Every unusable key is named before the failure is returned, not just the first.
    for (const std::string& invalid : list.m_invalidSettings)
        Complain(invalid);
    return list.m_invalidSettings.empty();
}

void CToolContext::Say(const std::string& line) const
{
    std::printf("%s\n", line.c_str());
}

void CToolContext::Complain(const std::string& text) const
{
    // Results still buffered go out first, which keeps the two streams in order on one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "parlendo: %s\n", text.c_str());
}

#pragma once

#include <string>

#include "config/ListInfo.h"
#include "config/SuiteSettings.h"

// What every parlendo command starts from: the settings file (found as send finds it), the
// list files read by the engine's own code, and where results and complaints go (results on
// standard output, complaints on standard error).
class CToolContext
{
public:
    explicit CToolContext(std::string settingsPath) : m_strSettingsPath(std::move(settingsPath)) {}

    const std::string& SettingsPath() const { return m_strSettingsPath; }

    // Reads DATADIR and DBLINK; false, with the reason said, when the file cannot be read or
    // names no data directory.
    bool LoadSettings();
    const SuiteSettings& Settings() const { return m_settings; }

    // Reads a list file strictly, as send does: false, with every unusable key said, when the
    // file is missing or a key is not one of its accepted forms.
    bool LoadList(const std::string& listFile, ListInfo& list) const;

    // A line of results, on standard output.
    void Say(const std::string& line) const;
    // Why something could not be done, on standard error as "parlendo: TEXT".
    void Complain(const std::string& text) const;

private:
    std::string m_strSettingsPath;
    SuiteSettings m_settings;
};

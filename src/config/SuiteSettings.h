#pragma once

#include <string>

// The suite-wide settings of section [VESK] of the settings file.
struct SuiteSettings
{
    std::string m_strDataDir; // DATADIR, with its trailing separator; paths are appended to it
    std::string m_strDbLink;  // DBLINK, the ODBC connection string
};

// Reads DATADIR and DBLINK (empty when missing). False, with both empty and the reason in
// `error`, when the file cannot be read; a missing file is not fatal to start-up.
bool LoadSuiteSettings(const std::string& iniPath, SuiteSettings& settings, std::string& error);

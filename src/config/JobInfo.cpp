#include "config/JobInfo.h"

#include <cstdio>

#include "config/CIniFile.h"

namespace
{
// The buffer each text key is read into (MAX_PATH): longer values are cut to 259 bytes.
constexpr size_t kJobValueBufferSize = 260;
constexpr const char* kMessage = "MESSAGE";
constexpr const char* kSend = "SEND";

std::string ReadText(const CIniFile& ini, const char* section, const char* key)
{
    return ini.GetString(section, key, "", kJobValueBufferSize);
}

std::string FormatInt(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}
} // namespace

bool JobInfo::Load(const std::string& path)
{
    CIniFile ini;
    ini.Load(path); // a missing file reads as empty: every key takes its default
    m_strDate = ReadText(ini, kMessage, "DATE");
    m_strFile = ReadText(ini, kMessage, "FILE");
    m_strJobId = ReadText(ini, kMessage, "JOBID");
    m_strListId = ReadText(ini, kMessage, "LISTID");
    m_strTime = ReadText(ini, kMessage, "TIME");
    m_strStartDate = ReadText(ini, kSend, "START_DATE");
    m_strStartTime = ReadText(ini, kSend, "START_TIME");
    m_strEndDate = ReadText(ini, kSend, "END_DATE");
    m_strEndTime = ReadText(ini, kSend, "END_TIME");
    m_nRecipients = ini.GetInt(kSend, "RECIPIENTS", 0);
    m_nSent = ini.GetInt(kSend, "SENT", 0);
    m_nErrors = ini.GetInt(kSend, "ERRORS", 0);
    return true;
}

bool JobInfo::Save(const std::string& path, std::string& error,
                   platform::ReplaceDurability durability) const
{
    // The file is read afresh so that keys the manager added meanwhile survive.
    CIniFile ini;
    ini.Load(path);
    ini.SetString(kMessage, "DATE", m_strDate);
    ini.SetString(kMessage, "FILE", m_strFile);
    ini.SetString(kMessage, "JOBID", m_strJobId);
    ini.SetString(kMessage, "LISTID", m_strListId);
    ini.SetString(kMessage, "TIME", m_strTime);
    ini.SetString(kSend, "START_DATE", m_strStartDate);
    ini.SetString(kSend, "END_DATE", m_strEndDate);
    ini.SetString(kSend, "START_TIME", m_strStartTime);
    ini.SetString(kSend, "END_TIME", m_strEndTime);
    ini.SetString(kSend, "RECIPIENTS", FormatInt(m_nRecipients));
    ini.SetString(kSend, "SENT", FormatInt(m_nSent));
    ini.SetString(kSend, "ERRORS", FormatInt(m_nErrors));
    if (ini.Save(path, durability))
        return true;
    error = ini.GetError();
    return false;
}

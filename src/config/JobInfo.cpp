#include "config/JobInfo.h"

#include <array>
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
    struct KeyPlace
    {
        const char* section;
        const char* key;
    };
    static constexpr std::array<KeyPlace, kKeyCount> kKeys = {{{kMessage, "DATE"},
                                                               {kMessage, "FILE"},
                                                               {kMessage, "JOBID"},
                                                               {kMessage, "LISTID"},
                                                               {kMessage, "TIME"},
                                                               {kSend, "START_DATE"},
                                                               {kSend, "END_DATE"},
                                                               {kSend, "START_TIME"},
                                                               {kSend, "END_TIME"},
                                                               {kSend, "RECIPIENTS"},
                                                               {kSend, "SENT"},
                                                               {kSend, "ERRORS"}}};
    const std::array<std::string, kKeyCount> values = {m_strDate,          m_strFile,
                                                       m_strJobId,         m_strListId,
                                                       m_strTime,          m_strStartDate,
                                                       m_strEndDate,       m_strStartTime,
                                                       m_strEndTime,       FormatInt(m_nRecipients),
                                                       FormatInt(m_nSent), FormatInt(m_nErrors)};

    // The file is read afresh so that keys the manager added meanwhile survive.
    CIniFile ini;
    ini.Load(path);
    // A file that still holds exactly what the last save wrote has that save's values in
    // place: setting them again would change nothing, so only the changed ones are set.
    const bool asLastSaved =
        !m_lastSaved.path.empty() && m_lastSaved.path == path && m_lastSaved.text == ini.GetText();
    for (std::size_t i = 0; i < kKeyCount; ++i)
    {
        if (!asLastSaved || values[i] != m_lastSaved.values[i])
            ini.SetString(kKeys[i].section, kKeys[i].key, values[i]);
    }
    if (ini.Save(path, durability))
    {
        m_lastSaved = {path, ini.GetText(), values};
        return true;
    }
    m_lastSaved = {};
    error = ini.GetError();
    return false;
}

#include "config/ListRegistry.h"

#include <algorithm>
#include <vector>

#include "platform/Directory.h"

#include "config/CIniFile.h"
#include "mime/CBase64Codec.h"

namespace
{
// The buffer the list settings are read into by the manager's own format.
constexpr size_t kListValueBufferSize = 16000;
constexpr std::string_view kListSuffix = ".list";

bool HasListSuffix(const std::string& name)
{
    if (name.size() < kListSuffix.size())
        return false;
    const std::string_view tail = std::string_view(name).substr(name.size() - kListSuffix.size());
    return std::equal(tail.begin(), tail.end(), kListSuffix.begin(),
                      [](char a, char b)
                      { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

// The stored password is base64 text; the clear text ends at its first zero byte.
std::string DecodePassword(const std::string& stored)
{
    CBase64Codec codec;
    codec.Decode(stored.c_str());
    const unsigned char* decoded = codec.GetDecoded();
    return decoded != nullptr ? std::string(reinterpret_cast<const char*>(decoded)) : std::string();
}

class CListReader
{
public:
    explicit CListReader(const std::string& path) { m_ini.Load(path); }

    void Text(const char* section, const char* key, std::string& field)
    {
        field = m_ini.GetString(section, key, field, kListValueBufferSize);
    }
    void Int(const char* section, const char* key, int& field)
    {
        field = m_ini.GetInt(section, key, field);
    }

private:
    CIniFile m_ini;
};
} // namespace

void ReadListFile(const std::string& path, ListInfo& info)
{
    info.m_strFilePath = path;
    CListReader read(path);
    // Each field's initial value is its default.
    read.Text("LIST", "NAME", info.m_strName);
    read.Text("LIST", "DESC", info.m_strDesc);
    read.Text("LIST", "EMAIL", info.m_strEmail);
    read.Text("LIST", "SUPPORTEMAIL", info.m_strSupportEmail);
    read.Int("LIST", "ACTIVE", info.m_nActive);
    read.Text("LIST", "FNAME", info.m_strFromName);
    read.Text("LIST", "LISTID", info.m_strListId);
    read.Int("LIST", "OPENLIST", info.m_nOpenList);
    read.Int("TXT", "DOPT", info.m_nDopt);
    read.Int("TXT", "ADDDOPTFILE", info.m_nAddDoptFile);
    read.Int("TXT", "REMOVEDOPTFILE", info.m_nRemoveDoptFile);
    read.Int("TXT", "WELCOMEENABLE", info.m_nWelcomeEnable);
    read.Int("TXT", "BYEENABLE", info.m_nByeEnable);
    read.Int("TXT", "ERRORENABLE", info.m_nErrorEnable);
    read.Int("DB", "RECIPS", info.m_nRecips);
    read.Text("DB", "TABLE", info.m_strTable);
    read.Text("SUBJECT", "ADD", info.m_strSubjectAdd);
    read.Text("SUBJECT", "REMOVE", info.m_strSubjectRemove);
    read.Int("SUBJECT", "ALLOWEMAIL", info.m_nAllowEmail);
    read.Text("SMTP", "SERVER", info.m_strSmtpServer);
    read.Int("SMTP", "PORT", info.m_nSmtpPort);
    read.Int("SMTP", "AUTH", info.m_nSmtpAuth);
    read.Text("SMTP", "USER", info.m_strSmtpUser);
    read.Text("SMTP", "PASS", info.m_strSmtpPass);
    read.Int("SMTP", "TIMEOUT", info.m_nSmtpTimeout);
    read.Text("SMTP", "CHARSET", info.m_strCharset);
    read.Int("SMTP", "TLS", info.m_nSmtpTls);
    read.Int("SMTP", "TLSVERIFY", info.m_nSmtpTlsVerify);
    read.Text("SMTP", "TLSCAFILE", info.m_strSmtpTlsCaFile);
    read.Text("POP", "SERVER", info.m_strPopServer);
    read.Int("POP", "PORT", info.m_nPopPort);
    read.Text("POP", "USER", info.m_strPopUser);
    read.Text("POP", "PASS", info.m_strPopPass);
    read.Int("POP", "REMOVEMSG", info.m_nPopRemoveMsg);
    read.Int("POP", "TIMEOUT", info.m_nPopTimeout);
    read.Int("POP", "TLS", info.m_nPopTls);
    read.Int("POP", "TLSVERIFY", info.m_nPopTlsVerify);
    read.Text("POP", "TLSCAFILE", info.m_strPopTlsCaFile);
    info.m_strSmtpPass = DecodePassword(info.m_strSmtpPass);
    info.m_strPopPass = DecodePassword(info.m_strPopPass);
}

bool ListRegistry::Load(const std::string& directory)
{
    Clear();
    if (!platform::ChangeDirectory(directory))
        return false;
    std::vector<std::string> names;
    platform::ListDirectory(".", names);
    std::erase_if(names, [](const std::string& name) { return !HasListSuffix(name); });
    std::sort(names.begin(), names.end()); // byte order, the same on every platform
    const std::string here = platform::CurrentDirectory() + platform::kPathSeparator;
    for (const std::string& name : names)
    {
        auto record = std::make_unique<ListInfo>();
        ReadListFile(here + name, *record);
        record->m_pNext = std::move(m_pHead);
        m_pHead = std::move(record);
    }
    return true;
}

const ListInfo* ListRegistry::Find(const std::string& listId) const
{
    for (const ListInfo* info = m_pHead.get(); info != nullptr; info = info->m_pNext.get())
        if (info->m_strListId == listId)
            return info;
    return nullptr;
}

void ListRegistry::Clear()
{
    // Unlinked one by one: a long chain must not free itself recursively.
    while (m_pHead)
        m_pHead = std::move(m_pHead->m_pNext);
}

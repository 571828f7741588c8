#include "config/ListRegistry.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Base64.h"
#include "platform/Directory.h"
#include "platform/Files.h"

#include "config/CIniFile.h"
#include "config/DkimSettings.h"
#include "config/HeloName.h"
#include "config/ListHeaderSettings.h"
#include "config/OAuthSettings.h"

namespace
{
// The buffer the list settings are read into by the manager's own format.
constexpr size_t kListValueBufferSize = 16000;
constexpr std::string_view kListSuffix = ".list";
constexpr const char* kListSection = "LIST";
constexpr const char* kListNotAFile = "it is not a file (a folder, or a link to nothing)";
constexpr const char* kListNotRead = "it cannot be read";
constexpr const char* kListEmpty = "it is empty";
constexpr const char* kListNoSection = "it has no [LIST] section with keys: it is no list file";

// "Invalid setting in <file>: [SMTP] TLS="yes" (accepted: 0, 1 or 2)"
std::string InvalidSettingText(const std::string& path, const char* section, const char* key,
                               const std::string& value, const char* accepted)
{
    return "Invalid setting in " + path + ": [" + section + "] " + key + "=\"" + value +
           "\" (accepted: " + accepted + ")";
}

// The accepted values of the mail settings that are read strictly. Ports are those of TCP;
// a reply time-out of zero would fail every reply and one of more than a day holds a run
// on a dead server for good.
struct SettingRange
{
    int low;
    int high;
    const char* accepted; // for the error text
};
constexpr SettingRange kPortRange{1, 65535, "1 to 65535"};
constexpr SettingRange kTimeoutRange{1, 86400, "1 to 86400 seconds"};
constexpr SettingRange kAuthRange{0, 4, "0, 1, 2, 3 or 4"};
constexpr SettingRange kTlsRange{0, 2, "0, 1 or 2"};
constexpr SettingRange kTlsVerifyRange{0, 1, "0 or 1"};
constexpr SettingRange kSwitchRange{0, 1, "0 or 1"};
// Parallel connections to one server: 16 stays below the connection limits per client that
// mail servers commonly set (often 10 to 20), past which more connections are refused.
constexpr SettingRange kSessionsRange{1, 16, "1 to 16"};
// Transactions in flight on one connection: 64 keeps the replies owed well within what a
// server buffers for a pipelining client.
constexpr SettingRange kWindowRange{1, 64, "1 to 64"};
// Provider limits. A rate counts up to a million messages in a window of up to a day; a wait
// for the server of more than a day, or a daily cap above ten million, is a typing error.
constexpr SettingRange kRateMessagesRange{1, 1000000, ""};
constexpr SettingRange kRateSecondsRange{1, 86400, ""};
constexpr const char* kRateAccepted = "n/seconds, n 1 to 1000000, seconds 1 to 86400";
constexpr SettingRange kBackoffRange{0, 86400, "0 to 86400 seconds"};
constexpr SettingRange kMaxPerDayRange{1, 10000000, "1 to 10000000"};
// Member statuses other than 0 (subscribed); the soft-bounce rule counts up to a hundred days
// with a report within up to ten years.
constexpr SettingRange kStatusRange{1, 999999999, "1 to 999999999"};
constexpr SettingRange kSoftLimitRange{1, 100, "1 to 100"};
constexpr SettingRange kSoftDaysRange{1, 3650, "1 to 3650 days"};
constexpr const char* kHeloNameAccepted =
    "a domain name such as mail.example.org, or an address literal such as [192.0.2.1] or "
    "[IPv6:2001:db8::1]";

// Decimal digits only, no sign or blank, and within the range.
bool ParseSetting(const std::string& text, const SettingRange& range, int& value)
{
    constexpr std::size_t kMaxDigits = 9; // below INT_MAX, above every range here
    if (text.empty() || text.size() > kMaxDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int number = std::stoi(text);
    if (number < range.low || number > range.high)
        return false;
    value = number;
    return true;
}

bool HasListSuffix(const std::string& name)
{
    if (name.size() < kListSuffix.size())
        return false;
    const std::string_view tail = std::string_view(name).substr(name.size() - kListSuffix.size());
    return std::equal(tail.begin(), tail.end(), kListSuffix.begin(),
                      [](char a, char b)
                      { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

// Whether a stored password reads as base64 text (RFC 4648 section 4): the alphabet in groups
// of four, '=' only as the last group's padding. A clear password written in its place, the
// usual mistake, mostly is not.
bool IsBase64Text(std::string_view text)
{
    if (text.size() % 4 != 0)
        return false;
    const std::size_t padding = text.size() - std::min(text.size(), text.find_last_not_of('=') + 1);
    if (padding > 2)
        return false;
    const std::string_view body = text.substr(0, text.size() - padding);
    return std::all_of(body.begin(), body.end(),
                       [](char c)
                       {
                           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c >= '0' && c <= '9') || c == '+' || c == '/';
                       });
}

// Whether the file at `path` reads as a list: a regular file (not a folder, not a broken link),
// not empty, with a [LIST] section that has keys. Otherwise `reason` says what it is.
bool IsReadableListFile(const std::string& path, std::string& reason)
{
    platform::FileStatus status;
    if (!platform::GetFileStatus(path, status) || status.isDirectory)
    {
        reason = kListNotAFile;
        return false;
    }
    CIniFile ini;
    if (!ini.Load(path))
    {
        reason = kListNotRead;
        return false;
    }
    if (ini.GetText().empty())
    {
        reason = kListEmpty;
        return false;
    }
    if (ini.GetKeyNames(kListSection).empty())
    {
        reason = kListNoSection;
        return false;
    }
    return true;
}

// The stored password is base64 text; the clear text ends at its first zero byte.
std::string DecodePassword(const std::string& stored)
{
    std::string decoded = base64::Decode(stored);
    decoded.resize(std::min(decoded.size(), decoded.find('\0')));
    return decoded;
}

class CListReader
{
public:
    explicit CListReader(const std::string& path) : m_strPath(path) { m_ini.Load(path); }

    void Text(const char* section, const char* key, std::string& field)
    {
        field = m_ini.GetString(section, key, field, kListValueBufferSize);
    }
    std::optional<std::string> Value(const char* section, const char* key) const
    {
        return m_ini.GetValue(section, key);
    }
    void Int(const char* section, const char* key, int& field)
    {
        field = m_ini.GetInt(section, key, field);
    }
    // A missing key keeps the default; any value that is not one of the accepted ones is
    // recorded in `invalid` and the field keeps its default.
    void Setting(const char* section, const char* key, int& field, const SettingRange& range,
                 std::vector<std::string>& invalid)
    {
        const std::optional<std::string> text = m_ini.GetValue(section, key);
        if (text && !ParseSetting(*text, range, field))
            invalid.push_back(InvalidSettingText(m_strPath, section, key, *text, range.accepted));
    }

    // "n/seconds": both parts as strict as a setting of their own.
    void Rate(const char* section, const char* key, int& messages, int& seconds,
              std::vector<std::string>& invalid)
    {
        const std::optional<std::string> text = m_ini.GetValue(section, key);
        if (!text)
            return;
        const std::size_t slash = text->find('/');
        int n = 0;
        int window = 0;
        if (slash != std::string::npos &&
            ParseSetting(text->substr(0, slash), kRateMessagesRange, n) &&
            ParseSetting(text->substr(slash + 1), kRateSecondsRange, window))
        {
            messages = n;
            seconds = window;
            return;
        }
        invalid.push_back(InvalidSettingText(m_strPath, section, key, *text, kRateAccepted));
    }

    // A domain name or an address literal, as written; anything else is recorded in `invalid`
    // and the field stays empty (this machine's name is used).
    void HeloName(const char* section, const char* key, std::string& field,
                  std::vector<std::string>& invalid)
    {
        const std::optional<std::string> text = m_ini.GetValue(section, key);
        if (!text)
            return;
        if (IsHeloName(*text))
            field = *text;
        else
            invalid.push_back(
                InvalidSettingText(m_strPath, section, key, *text, kHeloNameAccepted));
    }

    const CIniFile& Ini() const { return m_ini; }

private:
    std::string m_strPath;
    CIniFile m_ini;
};
// [RETURNS]: each status its own value, none of them 0 or another's.
void ReadReturnsSettings(CListReader& read, ListInfo& info)
{
    std::vector<std::string>& invalid = info.m_invalidSettings;
    read.Setting("RETURNS", "UNSUBSCRIBED", info.m_nStatusUnsubscribed, kStatusRange, invalid);
    read.Setting("RETURNS", "BOUNCED", info.m_nStatusBounced, kStatusRange, invalid);
    read.Setting("RETURNS", "COMPLAINED", info.m_nStatusComplained, kStatusRange, invalid);
    read.Setting("RETURNS", "SOFTLIMIT", info.m_nSoftLimit, kSoftLimitRange, invalid);
    read.Setting("RETURNS", "SOFTDAYS", info.m_nSoftDays, kSoftDaysRange, invalid);
    if (info.m_nStatusUnsubscribed == info.m_nStatusBounced ||
        info.m_nStatusUnsubscribed == info.m_nStatusComplained ||
        info.m_nStatusBounced == info.m_nStatusComplained)
        invalid.push_back("Invalid setting in " + info.m_strFilePath +
                          ": [RETURNS] UNSUBSCRIBED, BOUNCED and COMPLAINED must differ");
}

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
    ReadListHeaderSettings(read.Value("LIST", "UNSUBSCRIBE"), read.Value("LIST", "UNSUBSCRIBEKEY"),
                           read.Value("LIST", "LISTIDDOMAIN"), info);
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
    read.Setting("SMTP", "PORT", info.m_nSmtpPort, kPortRange, info.m_invalidSettings);
    read.Setting("SMTP", "AUTH", info.m_nSmtpAuth, kAuthRange, info.m_invalidSettings);
    read.Text("SMTP", "USER", info.m_strSmtpUser);
    read.Text("SMTP", "PASS", info.m_strSmtpPass);
    read.Setting("SMTP", "TIMEOUT", info.m_nSmtpTimeout, kTimeoutRange, info.m_invalidSettings);
    read.Text("SMTP", "CHARSET", info.m_strCharset);
    read.Setting("SMTP", "TLS", info.m_nSmtpTls, kTlsRange, info.m_invalidSettings);
    read.Setting("SMTP", "TLSVERIFY", info.m_nSmtpTlsVerify, kTlsVerifyRange,
                 info.m_invalidSettings);
    read.Text("SMTP", "TLSCAFILE", info.m_strSmtpTlsCaFile);
    read.Setting("SMTP", "PIPELINING", info.m_nSmtpPipelining, kSwitchRange,
                 info.m_invalidSettings);
    read.Setting("SMTP", "SESSIONS", info.m_nSmtpSessions, kSessionsRange, info.m_invalidSettings);
    read.Setting("SMTP", "WINDOW", info.m_nSmtpWindow, kWindowRange, info.m_invalidSettings);
    // Transactions in flight are command groups: a window without pipelining would be ignored.
    if (info.m_nSmtpWindow > 1 && info.m_nSmtpPipelining != 1)
        info.m_invalidSettings.push_back("Invalid setting in " + path +
                                         ": [SMTP] WINDOW=" + std::to_string(info.m_nSmtpWindow) +
                                         " needs PIPELINING=1");
    read.Rate("SMTP", "RATE", info.m_nSmtpRateMessages, info.m_nSmtpRateSeconds,
              info.m_invalidSettings);
    read.Setting("SMTP", "BACKOFF", info.m_nSmtpBackoff, kBackoffRange, info.m_invalidSettings);
    read.Setting("SMTP", "MAXPERDAY", info.m_nSmtpMaxPerDay, kMaxPerDayRange,
                 info.m_invalidSettings);
    read.HeloName("SMTP", "HELONAME", info.m_strSmtpHeloName, info.m_invalidSettings);
    // After AUTH and USER, which a mechanism and a token login depend on.
    ReadOAuthSettings(read.Ini(), info);
    read.Text("POP", "SERVER", info.m_strPopServer);
    // The [POP] mail settings count only for a list that logs in by POP3 before SMTP.
    std::vector<std::string> popInvalid;
    read.Setting("POP", "PORT", info.m_nPopPort, kPortRange, popInvalid);
    read.Text("POP", "USER", info.m_strPopUser);
    read.Text("POP", "PASS", info.m_strPopPass);
    read.Setting("POP", "REMOVEMSG", info.m_nPopRemoveMsg, kSwitchRange, popInvalid);
    read.Setting("POP", "TIMEOUT", info.m_nPopTimeout, kTimeoutRange, popInvalid);
    read.Setting("POP", "TLS", info.m_nPopTls, kTlsRange, popInvalid);
    read.Setting("POP", "TLSVERIFY", info.m_nPopTlsVerify, kTlsVerifyRange, popInvalid);
    read.Text("POP", "TLSCAFILE", info.m_strPopTlsCaFile);
    // After EMAIL, which the signing domain must align with.
    ReadDkimSettings(read.Value("DKIM", "DOMAIN"), read.Value("DKIM", "SELECTOR"),
                     read.Value("DKIM", "KEYFILE"), info);
    ReadReturnsSettings(read, info);
    if (info.m_nSmtpAuth == kAuthPopBeforeSmtp)
        info.m_invalidSettings.insert(info.m_invalidSettings.end(), popInvalid.begin(),
                                      popInvalid.end());
    info.m_invalidPopSettings = std::move(popInvalid);
    info.m_bPopPassNotBase64 = !IsBase64Text(info.m_strPopPass);
    info.m_bSmtpPassNotBase64 = !IsBase64Text(info.m_strSmtpPass);
    info.m_strSmtpPass = DecodePassword(info.m_strSmtpPass);
    info.m_strPopPass = DecodePassword(info.m_strPopPass);
    // The client secret is stored as PASS is.
    info.m_strOAuthClientSecret = DecodePassword(info.m_strOAuthClientSecret);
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
        const std::string path = here + name;
        std::string reason;
        if (!IsReadableListFile(path, reason))
        {
            m_unreadable.push_back({path, reason});
            continue;
        }
        auto record = std::make_unique<ListInfo>();
        ReadListFile(path, *record);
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
    m_unreadable.clear();
    // Unlinked one by one: a long chain must not free itself recursively.
    while (m_pHead)
        m_pHead = std::move(m_pHead->m_pNext);
}

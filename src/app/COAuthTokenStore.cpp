#include "app/COAuthTokenStore.h"

#include <optional>

#include "base/Base64.h"
#include "platform/SecretFile.h"

#include "config/CIniFile.h"
#include "config/DataPaths.h"

namespace
{

constexpr const char* kSection = "OAUTH";
constexpr const char* kKeyToken = "REFRESHTOKEN"; // the token as it is (POSIX, read only)
// base64 of the token (POSIX): a provider's token may hold any byte, and one that the file's
// lines cannot carry as it is (a line end, blanks at its ends, a quote) would change it.
constexpr const char* kKeyEncoded = "REFRESHTOKEN64";
constexpr const char* kKeySealed = "SEALEDTOKEN"; // base64 of the sealed token (Windows)
constexpr const char* kHeader =
    "; The OAuth sign-in of one list, written by send --sign-in. Keep it private: whoever has\r\n"
    "; it can send as the list's mailbox until the sign-in is revoked at the provider.\r\n";
constexpr const char* kGarbled = "it holds no refresh token";

} // namespace

COAuthTokenStore::COAuthTokenStore(const std::string& dataDir, const std::string& listFilePath)
    : m_strFolder(datapaths::OAuthDir(dataDir)),
      m_strPath(datapaths::TokenFile(dataDir, listFilePath))
{
}

COAuthTokenStore::Found COAuthTokenStore::Load(std::string& refreshToken, std::string& error) const
{
    refreshToken.clear();
    std::string content;
    bool missing = false;
    if (!platform::ReadSecretFile(m_strPath, content, missing, error))
        return missing ? Found::Missing : Found::Refused;
    CIniFile file;
    file.SetText(std::move(content));
    const std::optional<std::string> sealed = file.GetValue(kSection, kKeySealed);
    const std::optional<std::string> encoded = file.GetValue(kSection, kKeyEncoded);
    std::optional<std::string> token = file.GetValue(kSection, kKeyToken);
    file.SetText({});
    if (sealed && !sealed->empty())
    {
        if (!platform::UnsealForUser(base64::Decode(*sealed), refreshToken, error))
            return Found::Refused;
    }
    else if (encoded && !encoded->empty())
        refreshToken = base64::Decode(*encoded);
    else if (token && !token->empty())
        refreshToken = std::move(*token);
    if (!refreshToken.empty())
        return Found::Token;
    error = kGarbled;
    return Found::Refused;
}

bool COAuthTokenStore::Save(const std::string& refreshToken, std::string& error) const
{
    if (!platform::MakePrivateDirectory(m_strFolder, error))
        return false;
    std::string line;
    if (platform::SealsSecrets())
    {
        std::string sealed;
        if (!platform::SealForUser(refreshToken, sealed, error))
            return false;
        line = std::string(kKeySealed) + "=" + base64::Encode(sealed);
    }
    else
        line = std::string(kKeyEncoded) + "=" + base64::Encode(refreshToken);
    const std::string content = std::string(kHeader) + "[" + kSection + "]\r\n" + line + "\r\n";
    return platform::WriteSecretFile(m_strPath, content, error);
}

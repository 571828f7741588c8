#include "config/DkimSettings.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/CSigningKey.h"

#include "config/ListHeaderSettings.h"

namespace
{

const char kMissing[] = "missing: DOMAIN, SELECTOR and KEYFILE go together";
const char kAcceptedDomain[] = "accepted: a domain name such as club.example";
const char kNotAligned[] = "not the domain of [LIST] EMAIL or a parent of it";
const char kAcceptedSelector[] = "accepted: letters, digits and hyphens in dot-separated labels";

// "Invalid setting in <file>: [DKIM] KEY="…" (<why>)"
std::string InvalidText(const ListInfo& info, const char* key, const std::string& value,
                        const std::string& why)
{
    return "Invalid setting in " + info.m_strFilePath + ": [DKIM] " + key + "=\"" + value + "\" (" +
           why + ")";
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

// RFC 7489 section 3.1.1, relaxed alignment: the signing domain is the From domain or one of
// its parents (the organisational domain is a parent).
bool Aligns(const std::string& domain, const std::string& from)
{
    const std::size_t at = from.rfind('@');
    if (at == std::string::npos)
        return false;
    const std::string fromDomain = Lower(std::string_view(from).substr(at + 1));
    const std::string signing = Lower(domain);
    return fromDomain == signing ||
           (fromDomain.size() > signing.size() &&
            fromDomain.compare(fromDomain.size() - signing.size(), signing.size(), signing) == 0 &&
            fromDomain[fromDomain.size() - signing.size() - 1] == '.');
}

} // namespace

void ReadDkimSettings(const std::optional<std::string>& domain,
                      const std::optional<std::string>& selector,
                      const std::optional<std::string>& keyFile, ListInfo& info)
{
    if (!domain && !selector && !keyFile)
        return;
    std::vector<std::string>& invalid = info.m_invalidSettings;
    const std::size_t before = invalid.size();
    const struct
    {
        const char* key;
        const std::optional<std::string>& value;
    } keys[] = {{"DOMAIN", domain}, {"SELECTOR", selector}, {"KEYFILE", keyFile}};
    for (const auto& k : keys)
        if (!k.value || k.value->empty())
            invalid.push_back(InvalidText(info, k.key, k.value.value_or(""), kMissing));
    if (domain && !domain->empty())
    {
        if (!IsDomainName(*domain))
            invalid.push_back(InvalidText(info, "DOMAIN", *domain, kAcceptedDomain));
        else if (!Aligns(*domain, info.m_strEmail))
            invalid.push_back(
                InvalidText(info, "DOMAIN", *domain,
                            std::string(kNotAligned) + " \"" + info.m_strEmail + "\""));
    }
    if (selector && !selector->empty() && !IsDomainName(*selector))
        invalid.push_back(InvalidText(info, "SELECTOR", *selector, kAcceptedSelector));
    if (keyFile && !keyFile->empty())
    {
        auto key = std::make_shared<platform::CSigningKey>();
        std::string reason;
        if (!key->Load(*keyFile, reason))
            invalid.push_back(InvalidText(info, "KEYFILE", *keyFile, reason));
        else if (key->GetType() == platform::CSigningKey::Type::Rsa &&
                 key->GetBits() < kMinDkimRsaBits)
            invalid.push_back(InvalidText(info, "KEYFILE", *keyFile,
                                          "an RSA key of " + std::to_string(key->GetBits()) +
                                              " bits; at least " + std::to_string(kMinDkimRsaBits) +
                                              " are needed"));
        else if (invalid.size() == before)
            info.m_pDkimKey = std::move(key);
    }
    if (invalid.size() != before)
        return;
    info.m_strDkimDomain = *domain;
    info.m_strDkimSelector = *selector;
    info.m_strDkimKeyFile = *keyFile;
}

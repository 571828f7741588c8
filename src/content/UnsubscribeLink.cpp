#include "content/UnsubscribeLink.h"

namespace
{

const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

std::string PercentEncode(std::string_view text)
{
    std::string encoded;
    encoded.reserve(text.size());
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c))
        {
            encoded += ch;
            continue;
        }
        encoded += '%';
        encoded += kHexUpper[c >> 4];
        encoded += kHexUpper[c & 0x0F];
    }
    return encoded;
}

bool UnsubscribeToken(std::string_view key, std::string_view address, std::string& token)
{
    std::string mac;
    token.clear();
    if (!platform::HmacSha256(key, address, mac))
        return false;
    for (const char ch : mac)
    {
        const auto c = static_cast<unsigned char>(ch);
        token += kHexLower[c >> 4];
        token += kHexLower[c & 0x0F];
    }
    return true;
}

bool FillUnsubscribeTarget(std::string_view target, std::string_view listId,
                           std::string_view address, std::string_view key, std::string& filled)
{
    filled.clear();
    std::string token; // computed at the first "[TOKEN]" only
    std::size_t pos = 0;
    while (pos < target.size())
    {
        const std::string_view rest = target.substr(pos);
        if (rest.starts_with(kListPlaceholder))
        {
            filled += PercentEncode(listId);
            pos += kListPlaceholder.size();
        }
        else if (rest.starts_with(kEmailPlaceholder))
        {
            filled += PercentEncode(address);
            pos += kEmailPlaceholder.size();
        }
        else if (rest.starts_with(kTokenPlaceholder))
        {
            if (token.empty() && !UnsubscribeToken(key, address, token))
                return false;
            filled += token;
            pos += kTokenPlaceholder.size();
        }
        else
        {
            filled += target[pos++];
        }
    }
    return true;
}

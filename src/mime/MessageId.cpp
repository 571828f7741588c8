#include "mime/MessageId.h"

#include "mime/AddressConversion.h"

namespace
{

// atext of RFC 5322 section 3.2.3 besides letters and digits.
constexpr std::string_view kAtextSpecials = "!#$%&'*+-/=?^_`{|}~";

bool IsAtext(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kAtextSpecials.find(c) != std::string_view::npos;
}

} // namespace

bool IsDotAtomText(std::string_view text)
{
    if (text.empty() || text.front() == '.' || text.back() == '.' ||
        text.find("..") != std::string_view::npos)
        return false;
    for (const char c : text)
    {
        if (c != '.' && !IsAtext(c))
            return false;
    }
    return true;
}

std::string MessageIdDomain(const std::string& fromAddress)
{
    AddressForm form;
    std::string reason;
    if (!ConvertAddress(fromAddress, form, reason))
        return kFallbackMessageIdDomain;
    const std::size_t at = form.text.rfind('@');
    const std::string domain = at == std::string::npos ? std::string() : form.text.substr(at + 1);
    return IsDotAtomText(domain) ? domain : kFallbackMessageIdDomain;
}

#include "platform/Idna.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <idn2.h>
#include <uninorm.h>

namespace platform
{

namespace
{

// Buffers the C libraries allocate are released with free().
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};

constexpr const char* kTextLongLabel = "a label is longer than 63 octets";
constexpr const char* kTextLongDomain = "longer than 253 characters";

// The library's reason, in words a member list's owner can act on where it has a short one.
// libidn2 encodes a label into a 63-octet buffer, so a label too long for DNS (RFC 1035
// section 2.3.4) shows as a Punycode output that does not fit.
std::string ReasonText(int rc)
{
    switch (rc)
    {
    case IDN2_TOO_BIG_LABEL:
    case IDN2_PUNYCODE_BIG_OUTPUT:
        return kTextLongLabel;
    case IDN2_TOO_BIG_DOMAIN:
        return kTextLongDomain;
    default:
        return idn2_strerror(rc);
    }
}

} // namespace

bool NormalizeNfc(std::string_view text, std::string& nfc)
{
    nfc.clear();
    if (text.empty())
        return true;
    std::size_t length = 0;
    std::unique_ptr<std::uint8_t, FreeDeleter> normalised(
        u8_normalize(UNINORM_NFC, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                     nullptr, &length));
    if (!normalised)
        return false;
    nfc.assign(reinterpret_cast<const char*>(normalised.get()), length);
    return true;
}

bool DomainToAscii(std::string_view domain, std::string& ascii, std::string& reason)
{
    ascii.clear();
    reason.clear();
    const std::string terminated(domain); // the library reads a NUL-terminated text
    char* converted = nullptr;
    // Without IDN2_USE_STD3_ASCII_RULES: libidn2 2.3 then drops a blank or '_' from a label
    // instead of refusing it, which would reach another domain; the caller checks the host-name
    // form of the result.
    const int rc =
        idn2_to_ascii_8z(terminated.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    std::unique_ptr<char, FreeDeleter> owned(converted);
    if (rc != IDN2_OK || !owned)
    {
        reason = ReasonText(rc);
        return false;
    }
    ascii = owned.get();
    return true;
}

} // namespace platform

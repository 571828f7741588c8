#include "platform/Idna.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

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
        reason = idn2_strerror(rc);
        return false;
    }
    ascii = owned.get();
    return true;
}

} // namespace platform

#include "transport/EnvelopeAddress.h"

#include "mime/AddressConversion.h"

namespace
{

constexpr const char* kTextInvalidAddress = "Invalid address: ";
constexpr const char* kTextNoSmtpUtf8 =
    "The server does not accept UTF-8 addresses (no SMTPUTF8): ";

} // namespace

std::string EnvelopeAddressFault(const std::string& address, bool smtpUtf8, std::string& wire)
{
    wire.clear();
    if (!IsSafeEnvelopeAddress(address))
        return kTextInvalidAddress + PrintableAddress(address);
    AddressForm form;
    std::string reason;
    if (!ConvertAddress(address, form, reason))
        return kTextInvalidAddress + PrintableAddress(address) + " (" + reason + ")";
    if (form.utf8 && !smtpUtf8)
        return kTextNoSmtpUtf8 + address;
    wire = std::move(form.text);
    return {};
}

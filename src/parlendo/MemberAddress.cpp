/*
 * Decides whether a list may hold an address and gives the key under which different spellings
 * count as one member. CheckMemberAddress and MemberKey both lower the text that ConvertAddress
 * makes, so an accepted address gets the same key from either.
 */
#include "parlendo/MemberAddress.h"

#include <algorithm>

#include "base/TextPieces.h"
#include "mime/AddressConversion.h"

namespace
{

constexpr const char* kReasonEmpty = "no address";
constexpr const char* kReasonTooLong = "longer than 254 bytes";
constexpr const char* kReasonUnsafe = "a control character or an angle bracket";
constexpr const char* kReasonBlank = "a blank inside the address";
constexpr const char* kReasonNoAt = "no \"@\"";
constexpr const char* kReasonTwoAt = "more than one \"@\"";

} // namespace

bool CheckMemberAddress(std::string_view address, std::string& key, std::string& reason)
{
    // The first rule broken gives the reason, and key is written only on success.
    if (address.empty())
        reason = kReasonEmpty;
    else if (address.size() > kMaxMemberAddressBytes)
        reason = kReasonTooLong;
    else if (!IsSafeEnvelopeAddress(address))
        reason = kReasonUnsafe;
    else if (address.find(' ') != std::string_view::npos)
        reason = kReasonBlank;
    else if (std::count(address.begin(), address.end(), '@') != 1)
        reason = address.find('@') == std::string_view::npos ? kReasonNoAt : kReasonTwoAt;
    else
    {
        AddressForm form;
        if (!ConvertAddress(address, form, reason))
            return false;
        key = base::LowerAscii(form.text);
        return true;
    }
    return false;
}

std::string MemberKey(std::string_view address)
{
    // CheckMemberAddress does not trim, so a trailing blank is refused there but dropped here.
    const std::string_view stored = base::TrimRight(address);
    AddressForm form;
    std::string reason;
    return base::LowerAscii(ConvertAddress(stored, form, reason) ? std::string_view(form.text)
                                                                 : stored);
}

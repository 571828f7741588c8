#include "mime/AddressConversion.h"

#include <algorithm>

#include "platform/Idna.h"

namespace
{

constexpr const char* kReasonNotUtf8 = "not valid UTF-8";
constexpr const char* kReasonNoDomain = "no domain after \"@\"";
constexpr const char* kReasonNoNfc = "cannot be normalised (NFC)";
constexpr const char* kReasonDomain = "domain: ";

// RFC 3629 section 4: the largest code point and the surrogate range UTF-8 may not encode.
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;

// RFC 1035 section 2.3.4: a label holds at most 63 octets, a domain name 255 in its wire
// form, which leaves 253 characters for the dotted text.
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxDomainLength = 253;
constexpr const char* kReasonNotHostName = "not a host name";

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

bool IsLetterDigitHyphen(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A host name (RFC 5321 section 4.1.2 Domain, RFC 1123 section 2.1): labels of letters, digits
// and inner hyphens, none empty or too long.
bool IsHostName(std::string_view domain)
{
    if (domain.empty() || domain.size() > kMaxDomainLength)
        return false;
    std::size_t start = 0;
    while (start <= domain.size())
    {
        std::size_t end = domain.find('.', start);
        if (end == std::string_view::npos)
            end = domain.size();
        const std::string_view label = domain.substr(start, end - start);
        if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-' ||
            label.back() == '-' || !std::all_of(label.begin(), label.end(), IsLetterDigitHyphen))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

bool IsAsciiText(std::string_view text)
{
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

bool IsValidUtf8(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[pos]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t least = 0; // the smallest code point of this length: anything below is overlong
        if (lead < 0x80)
        {
            ++pos;
            continue;
        }
        if ((lead & 0xE0) == 0xC0)
        {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        }
        else
            return false;
        if (text.size() - pos < length)
            return false;
        for (std::size_t i = 1; i < length; ++i)
        {
            const auto byte = static_cast<unsigned char>(text[pos + i]);
            if (!IsContinuation(byte))
                return false;
            code = (code << 6) | (byte & 0x3F);
        }
        if (code < least || code > kMaxCodePoint ||
            (code >= kSurrogateFirst && code <= kSurrogateLast))
            return false;
        pos += length;
    }
    return true;
}

bool ConvertAddress(std::string_view address, AddressForm& form, std::string& reason)
{
    form = AddressForm();
    reason.clear();
    // 1. ASCII is sent as it always has been, byte for byte.
    if (IsAsciiText(address))
    {
        form.text = address;
        return true;
    }
    // 2. One person, one address: the same letters in NFC whichever form was stored.
    if (!IsValidUtf8(address))
    {
        reason = kReasonNotUtf8;
        return false;
    }
    std::string nfc;
    if (!platform::NormalizeNfc(address, nfc))
    {
        reason = kReasonNoNfc;
        return false;
    }
    // 3. The domain follows the last "@" (a quoted local part may hold "@" itself, RFC 5321
    // section 4.1.2).
    const std::size_t at = nfc.rfind('@');
    if (at == std::string::npos || at + 1 == nfc.size())
    {
        reason = kReasonNoDomain;
        return false;
    }
    const std::string local = nfc.substr(0, at);
    std::string domain = nfc.substr(at + 1);
    // 4. RFC 6531 section 3.2 allows U-labels in an SMTPUTF8 session, but A-labels are
    // understood by every server and every reader, in the envelope and in the header block.
    if (!IsAsciiText(domain))
    {
        std::string ascii;
        std::string why;
        if (!platform::DomainToAscii(domain, ascii, why))
        {
            reason = kReasonDomain + why;
            return false;
        }
        if (!IsHostName(ascii))
        {
            reason = std::string(kReasonDomain) + kReasonNotHostName;
            return false;
        }
        domain = std::move(ascii);
    }
    form.text = local + "@" + domain;
    form.utf8 = !IsAsciiText(local);
    return true;
}

std::string HeaderAddress(const std::string& address)
{
    AddressForm form;
    std::string reason;
    if (IsAsciiText(address) || !ConvertAddress(address, form, reason))
        return address;
    return form.text;
}

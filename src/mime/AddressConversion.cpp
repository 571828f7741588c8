#include "mime/AddressConversion.h"

#include <algorithm>
#include <cstdio>

#include "platform/Idna.h"

namespace
{

constexpr const char* kReasonNotUtf8 = "not valid UTF-8";
constexpr const char* kReasonNoAt = "no \"@\"";
constexpr const char* kReasonNoDomain = "no domain after \"@\"";
constexpr const char* kReasonNoLocalPart = "nothing before \"@\"";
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

// RFC 5321 section 4.1.2 atext, with the bytes of UTF-8 characters that RFC 6531 section 3.3
// adds to it.
bool IsAtomText(char c)
{
    constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
    return IsLetterDigitHyphen(c) || kSpecials.find(c) != std::string_view::npos ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Dot-string = Atom *("." Atom).
bool IsDotString(std::string_view local)
{
    if (local.empty() || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos)
        return false;
    return std::all_of(local.begin(), local.end(),
                       [](char c) { return c == '.' || IsAtomText(c); });
}

// Quoted-string = DQUOTE *QcontentSMTP DQUOTE, QcontentSMTP a printable byte or "\" and one.
bool IsQuotedString(std::string_view local)
{
    if (local.size() < 2 || local.front() != '"' || local.back() != '"')
        return false;
    for (std::size_t i = 1; i + 1 < local.size(); ++i)
    {
        if (local[i] == '\\')
        {
            if (++i + 1 >= local.size())
                return false;
        }
        else if (local[i] == '"')
            return false;
    }
    return true;
}

// The local part as a quoted string, "\" and '"' escaped.
std::string Quoted(std::string_view local)
{
    std::string quoted = "\"";
    for (const char c : local)
    {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// An ASCII domain as servers take it: an address literal ("[192.0.2.1]", RFC 5321 section
// 4.1.3), or labels of letters, digits, hyphens (and the underscores some hosts carry) with no
// blank and no empty label.
bool IsAsciiDomain(std::string_view domain)
{
    if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']')
        return true;
    if (domain.empty() || domain.size() > kMaxDomainLength || domain.front() == '.' ||
        domain.back() == '.' || domain.find("..") != std::string_view::npos)
        return false;
    return std::all_of(domain.begin(), domain.end(),
                       [](char c) { return IsLetterDigitHyphen(c) || c == '.' || c == '_'; });
}

} // namespace

bool IsAsciiText(std::string_view text)
{
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

bool IsValidUtf8(std::string_view text)
{
    return FirstInvalidUtf8(text) == std::string_view::npos;
}

std::size_t FirstInvalidUtf8(std::string_view text)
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
            return pos;
        if (text.size() - pos < length)
            return pos;
        for (std::size_t i = 1; i < length; ++i)
        {
            const auto byte = static_cast<unsigned char>(text[pos + i]);
            if (!IsContinuation(byte))
                return pos;
            code = (code << 6) | (byte & 0x3F);
        }
        if (code < least || code > kMaxCodePoint ||
            (code >= kSurrogateFirst && code <= kSurrogateLast))
            return pos;
        pos += length;
    }
    return std::string_view::npos;
}

bool IsSafeEnvelopeAddress(std::string_view address)
{
    return std::none_of(address.begin(), address.end(),
                        [](char c)
                        {
                            const auto byte = static_cast<unsigned char>(c);
                            return byte < 0x20 || byte == 0x7F || c == '<' || c == '>';
                        });
}

std::string PrintableAddress(std::string_view address)
{
    const bool utf8 = IsValidUtf8(address);
    std::string shown;
    for (char c : address)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (byte > 0x7F && !utf8))
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
        else
            shown += c;
    }
    return shown;
}

bool ConvertAddress(std::string_view address, AddressForm& form, std::string& reason)
{
    // 1. ASCII is taken as it is; anything else must be UTF-8, and one person is one address:
    // the same letters in NFC whichever form was stored.
    std::string text;
    if (IsAsciiText(address))
        text = address;
    else if (!IsValidUtf8(address))
    {
        reason = kReasonNotUtf8;
        return false;
    }
    else if (!platform::NormalizeNfc(address, text))
    {
        reason = kReasonNoNfc;
        return false;
    }
    // 2. The domain follows the last "@" (a quoted local part may hold "@" itself, RFC 5321
    // section 4.1.2).
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos)
    {
        reason = kReasonNoAt;
        return false;
    }
    if (at + 1 == text.size())
    {
        reason = kReasonNoDomain;
        return false;
    }
    if (at == 0)
    {
        reason = kReasonNoLocalPart;
        return false;
    }
    std::string local = text.substr(0, at);
    std::string domain = text.substr(at + 1);
    // 3. RFC 6531 section 3.2 allows U-labels in an SMTPUTF8 session, but A-labels are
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
    else if (!IsAsciiDomain(domain))
    {
        reason = std::string(kReasonDomain) + kReasonNotHostName;
        return false;
    }
    // 4. A local part that is neither a dot-string nor a quoted string goes quoted (RFC 5321
    // section 4.1.2), as the header block writes it too.
    if (!IsDotString(local) && !IsQuotedString(local))
        local = Quoted(local);
    form.text = local + "@" + domain;
    form.utf8 = !IsAsciiText(local);
    return true;
}

std::string HeaderAddress(const std::string& address)
{
    AddressForm form;
    std::string reason;
    if (!ConvertAddress(address, form, reason))
        return address;
    return form.text;
}

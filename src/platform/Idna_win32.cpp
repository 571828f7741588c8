#include "platform/Idna.h"

#include <climits>

#include <windows.h>

#include "platform/WideText.h"

namespace platform
{

namespace
{

constexpr const char* kUtf8 = "utf-8";
// No IDN_USE_STD3_ASCII_RULES, as on POSIX: the caller checks the host-name form of the result,
// the same way on every platform.
constexpr DWORD kIdnFlags = 0;

constexpr const char* kTextDeviation =
    "holds a sharp s, a final sigma or a zero-width (non-)joiner, which Windows converts by the "
    "transitional rules, to another domain";

// The deviation characters of UTS #46 section 4 (sharp s, final sigma, ZWNJ, ZWJ) and the
// capital sharp s, which maps to one: IdnToAscii applies the transitional mapping ("fa" with a
// sharp s becomes "fass"), while IDNA 2008 and libidn2 keep them ("xn--fa-hia"). Such a domain
// would reach another registration than on POSIX, so it is refused here instead.
bool HasDeviation(const std::u16string& text)
{
    return text.find_first_of(u"\u00DF\u03C2\u200C\u200D\u1E9E") != std::u16string::npos;
}

// The system's reason for the last failure, as the error number Windows gives.
std::string LastErrorText(const char* what)
{
    return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

const wchar_t* WideData(const std::u16string& text)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16");
    return reinterpret_cast<const wchar_t*>(text.data());
}

} // namespace

bool NormalizeNfc(std::string_view text, std::string& nfc)
{
    nfc.clear();
    if (text.empty())
        return true;
    const std::u16string wide = WideTextFrom(text, kUtf8);
    if (wide.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    const int length = static_cast<int>(wide.size());
    // The first call estimates the size; NFC is seldom longer than its input, but may be.
    int needed = NormalizeString(NormalizationC, WideData(wide), length, nullptr, 0);
    if (needed <= 0)
        return false;
    std::u16string normalised(static_cast<std::size_t>(needed), u'\0');
    needed = NormalizeString(NormalizationC, WideData(wide), length,
                             reinterpret_cast<wchar_t*>(normalised.data()), needed);
    if (needed <= 0)
        return false;
    normalised.resize(static_cast<std::size_t>(needed));
    nfc = Utf8From(normalised);
    return true;
}

bool DomainToAscii(std::string_view domain, std::string& ascii, std::string& reason)
{
    ascii.clear();
    reason.clear();
    std::string nfc;
    if (!NormalizeNfc(domain, nfc))
    {
        reason = LastErrorText("NormalizeString");
        return false;
    }
    const std::u16string wide = WideTextFrom(nfc, kUtf8);
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX))
    {
        reason = "empty domain";
        return false;
    }
    if (HasDeviation(wide))
    {
        reason = kTextDeviation;
        return false;
    }
    const int length = static_cast<int>(wide.size());
    const int needed = IdnToAscii(kIdnFlags, WideData(wide), length, nullptr, 0);
    if (needed <= 0)
    {
        reason = LastErrorText("IdnToAscii");
        return false;
    }
    std::u16string converted(static_cast<std::size_t>(needed), u'\0');
    if (IdnToAscii(kIdnFlags, WideData(wide), length, reinterpret_cast<wchar_t*>(converted.data()),
                   needed) != needed)
    {
        reason = LastErrorText("IdnToAscii");
        return false;
    }
    ascii = Utf8From(converted);
    return true;
}

} // namespace platform

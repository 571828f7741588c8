#include "platform/WideText.h"

#include <climits>

#include <windows.h>

namespace platform
{

bool DecodeCodePage(std::string_view text, unsigned codePage, std::u16string& wide)
{
    wide.clear();
    if (text.empty())
        return IsValidCodePage(codePage) != FALSE;
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    const int length = static_cast<int>(text.size());
    // Bytes the code page does not map become its default character, never a failure.
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(needed));
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16");
    return MultiByteToWideChar(codePage, 0, text.data(), length,
                               reinterpret_cast<wchar_t*>(wide.data()), needed) == needed;
}

} // namespace platform

#include "platform/WideText.h"

namespace platform
{

// Only the Windows window functions take UTF-16; here the callers fall back.
bool DecodeCodePage(std::string_view /*text*/, unsigned /*codePage*/, std::u16string& /*wide*/)
{
    return false;
}

} // namespace platform

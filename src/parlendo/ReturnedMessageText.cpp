/*
 * Cleans or checks message text byte by byte, both functions using the same two tests for control
 * characters.
 */
#include "parlendo/ReturnedMessageText.h"

#include "base/TextPieces.h"

namespace
{

constexpr unsigned char kDelete = 0x7F;
// U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
constexpr unsigned char kC1Lead = 0xC2;
constexpr unsigned char kC1First = 0x80;
constexpr unsigned char kC1Last = 0x9F;

bool IsC0OrDelete(unsigned char c)
{
    return c < 0x20 || c == kDelete;
}

bool IsC1At(std::string_view text, std::size_t pos)
{
    // A lone C2 at the end is no C1 control. C2 85 is one, while C2 A9 is an ordinary character
    // and stays.
    if (pos + 1 >= text.size() || static_cast<unsigned char>(text[pos]) != kC1Lead)
        return false;
    const auto next = static_cast<unsigned char>(text[pos + 1]);
    return next >= kC1First && next <= kC1Last;
}

} // namespace

std::string ShownText(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size(); ++pos)
    {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (IsC1At(text, pos))
        {
            ++pos;
            continue;
        }
        // Tested before the C0 check, since tabs and line breaks are C0 bytes too and dropping
        // them would join the words around them.
        if (base::IsBlankByte(text[pos]))
        {
            if (!shown.empty() && shown.back() != ' ')
                shown += ' ';
            continue;
        }
        if (!IsC0OrDelete(c))
            shown += text[pos];
    }
    return std::string(base::TrimRight(shown));
}

bool HasControlBytes(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size(); ++pos)
        if (IsC0OrDelete(static_cast<unsigned char>(text[pos])) || IsC1At(text, pos))
            return true;
    return false;
}

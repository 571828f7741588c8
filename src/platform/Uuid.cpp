#include "platform/Uuid.h"

namespace platform
{

std::string FormatUuidV4(const unsigned char (&bytes)[16])
{
    static constexpr char kHex[] = "0123456789abcdef";
    unsigned char b[16];
    for (int i = 0; i < 16; ++i)
        b[i] = bytes[i];
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant

    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kHex[b[i] >> 4];
        text += kHex[b[i] & 0x0F];
    }
    return text;
}

} // namespace platform

#include "mime/Base64Lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/Base64.h"

namespace
{

using base64::kAlphabet;
using base64::kPad;
using base64::kPairTable;

// Encodes whole groups of three bytes; `count` is a multiple of 3.
char* EncodeGroups(const unsigned char* in, std::size_t count, char* out)
{
    for (const unsigned char* end = in + count; in < end; in += 3, out += 4)
    {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, kPairTable[v >> 12].data(), 2);
        std::memcpy(out + 2, kPairTable[v & 0xFFF].data(), 2);
    }
    return out;
}

// The last one or two bytes, padded to four characters.
char* EncodeTail(const unsigned char* in, std::size_t count, char* out)
{
    const std::uint32_t v =
        (std::uint32_t{in[0]} << 16) | (count > 1 ? std::uint32_t{in[1]} << 8 : 0);
    out[0] = kAlphabet[(v >> 18) & 63];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = count > 1 ? kAlphabet[(v >> 6) & 63] : kPad;
    out[3] = kPad;
    return out + 4;
}

} // namespace

std::size_t Base64LinesSize(std::size_t length)
{
    const std::size_t characters = (length + 2) / 3 * 4;
    const std::size_t lines = (characters + kBase64LineLength - 1) / kBase64LineLength;
    return characters + 2 * lines;
}

void AppendBase64Lines(const unsigned char* data, std::size_t length, std::string& out)
{
    const std::size_t start = out.size();
    out.resize(start + Base64LinesSize(length));
    char* p = out.data() + start;
    while (length > 0)
    {
        const std::size_t line = std::min(length, kBase64LineBytes);
        const std::size_t whole = line / 3 * 3;
        p = EncodeGroups(data, whole, p);
        if (line > whole)
            p = EncodeTail(data + whole, line - whole, p);
        *p++ = '\r';
        *p++ = '\n';
        data += line;
        length -= line;
    }
}

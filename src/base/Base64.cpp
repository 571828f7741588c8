#include "base/Base64.h"

#include <cstdint>
#include <cstring>

namespace base64
{

namespace
{

// Fixed at compile time, so that no two threads can race to build it.
constexpr std::array<unsigned char, 256> MakeDecodingTable()
{
    std::array<unsigned char, 256> table{};
    for (auto& entry : table)
        entry = kNotInAlphabet;
    for (unsigned char i = 0; i < 64; ++i)
    {
        const auto c = static_cast<unsigned char>(kAlphabet[i]);
        table[c] = i;
        table[c + 128u] = i;
    }
    table['='] = kPadding;
    table['=' + 128u] = kPadding;
    return table;
}

constexpr std::array<unsigned char, 256> kDecodingTable = MakeDecodingTable();

// Three bytes from four six-bit values; only the low six bits of each count.
void JoinGroup(const unsigned char* v, unsigned char* out)
{
    out[0] = static_cast<unsigned char>((v[0] << 2) | ((v[1] >> 4) & 0x03));
    out[1] = static_cast<unsigned char>((v[1] << 4) | ((v[2] >> 2) & 0x0F));
    out[2] = static_cast<unsigned char>((v[2] << 6) | (v[3] & 0x3F));
}

// Four characters: their table values, padding in the third or fourth place as zero bits.
void DecodeGroup(const unsigned char* in, unsigned char* out)
{
    unsigned char values[4];
    for (int i = 0; i < 4; ++i)
        values[i] = kDecodingTable[in[i]];
    for (int i = 2; i < 4; ++i)
    {
        if (values[i] == kPadding)
            values[i] = 0;
    }
    JoinGroup(values, out);
}

} // namespace

unsigned char DecodingEntry(unsigned char byte)
{
    return kDecodingTable[byte];
}

bool IsSkippable(unsigned char byte)
{
    return (byte >= 7 && byte <= 13) || byte == ' ';
}

std::size_t EncodeInto(const unsigned char* data, std::size_t length, char* out)
{
    const unsigned char* in = data;
    // Whole groups by 12-bit halves.
    const std::size_t whole = length / 3;
    for (std::size_t g = 0; g < whole; ++g, in += 3, out += 4)
    {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, kPairTable[v >> 12].data(), 2);
        std::memcpy(out + 2, kPairTable[v & 0xFFF].data(), 2);
    }
    const std::size_t rest = length % 3;
    if (rest == 0)
        return whole * 4;
    const unsigned char b0 = in[0];
    const unsigned char b1 = rest > 1 ? in[1] : 0;
    out[0] = kAlphabet[b0 >> 2];
    out[1] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[2] = rest > 1 ? kAlphabet[(b1 & 0x0F) << 2] : kPad;
    out[3] = kPad;
    return whole * 4 + 4;
}

std::size_t DecodeInto(const unsigned char* text, std::size_t length, unsigned char* out)
{
    const unsigned char* start = out;
    std::size_t used = 0; // bytes of real data written so far, zero bytes within included
    std::size_t pos = 0;
    for (; pos + 4 <= length; pos += 4, out += 3)
    {
        DecodeGroup(text + pos, out);
        // A padded group carries one or two bytes; the bits under its padding are written as
        // zero so that the decoded text ends there.
        unsigned meaningful = 3;
        if (kDecodingTable[text[pos + 2]] == kPadding)
            meaningful = 1;
        else if (kDecodingTable[text[pos + 3]] == kPadding)
            meaningful = 2;
        for (unsigned i = meaningful; i < 3; ++i)
            out[i] = 0;
        used = static_cast<std::size_t>(out - start) + meaningful;
    }

    const std::size_t rest = length - pos;
    if (rest > 0)
    {
        // An unpadded tail: each character holds six bits, so n characters make (6 * n) / 8
        // whole bytes. Missing values, and padding anywhere in a tail, count as zero bits.
        unsigned char last[4];
        unsigned present = 0;
        for (std::size_t i = 0; i < 4; ++i)
        {
            const unsigned char c = i < rest ? text[pos + i] : 'A'; // 'A' is the value 0
            const bool padding = kDecodingTable[c] == kPadding;
            last[i] = padding ? 'A' : c;
            present += (i < rest && !padding) ? 1 : 0;
        }
        DecodeGroup(last, out);
        const unsigned meaningful = (6 * present) / 8;
        for (unsigned i = meaningful; i < 3; ++i)
            out[i] = 0;
        if (meaningful > 0)
            used = static_cast<std::size_t>(out - start) + meaningful;
    }
    return used;
}

std::string Encode(std::string_view bytes)
{
    std::string text(EncodedSize(bytes.size()), '\0');
    text.resize(EncodeInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           text.data()));
    return text;
}

std::string Decode(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text)
        if (!IsSkippable(static_cast<unsigned char>(c)))
            kept += c;
    std::string bytes(DecodedRoom(kept.size()), '\0');
    bytes.resize(DecodeInto(reinterpret_cast<const unsigned char*>(kept.data()), kept.size(),
                            reinterpret_cast<unsigned char*>(bytes.data())));
    return bytes;
}

} // namespace base64

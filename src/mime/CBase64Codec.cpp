#include "mime/CBase64Codec.h"

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "mime/Base64Alphabet.h"

namespace
{

using base64::kAlphabet;

// Table entries that are not six-bit values.
constexpr unsigned char kNotInAlphabet = 254;
constexpr unsigned char kPadding = 255;

// Decoding table, fixed at compile time so that no two threads can race to build it. A byte
// with its top bit set decodes like the same byte without it, as older mail gateways that
// set the eighth bit on 7-bit text are common enough to be worth reading.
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

using base64::kPairTable;

// True when `data` points into the buffer [buffer, buffer + capacity), which sizing would clear.
bool PointsInto(const void* data, const void* buffer, std::size_t capacity)
{
    const auto* p = static_cast<const unsigned char*>(data);
    const auto* b = static_cast<const unsigned char*>(buffer);
    return b != nullptr && std::less_equal<const unsigned char*>()(b, p) &&
           std::less<const unsigned char*>()(p, b + capacity);
}

// The allocation for `size` bytes of data: whole steps, always at least one byte more than
// the data so that a zero byte follows it.
std::size_t CapacityFor(std::size_t size)
{
    return (size / CBase64Codec::kBufferStep + 1) * CBase64Codec::kBufferStep;
}

} // namespace

CBase64Codec::~CBase64Codec() = default;

bool CBase64Codec::IsSkippable(unsigned char byte)
{
    return (byte >= 7 && byte <= 13) || byte == ' ';
}

unsigned char CBase64Codec::DecodingEntry(unsigned char byte)
{
    return kDecodingTable[byte];
}

void CBase64Codec::AllocEncoded(std::size_t size)
{
    // A buffer exactly as large as the data would leave no room for the terminating zero.
    if (m_nEncodedCapacity <= size)
    {
        m_pEncoded.reset();
        m_nEncodedCapacity = CapacityFor(size);
        m_pEncoded = std::make_unique<char[]>(m_nEncodedCapacity);
    }
    else
    {
        // Only the bytes written since the last clearing can be non-zero.
        std::memset(m_pEncoded.get(), 0, m_nEncodedWritten);
    }
    m_nEncodedLength = 0;
    m_nEncodedWritten = 0;
}

void CBase64Codec::AllocDecoded(std::size_t size)
{
    if (m_nDecodedCapacity <= size)
    {
        m_pDecoded.reset();
        m_nDecodedCapacity = CapacityFor(size);
        m_pDecoded = std::make_unique<unsigned char[]>(m_nDecodedCapacity);
    }
    else
    {
        std::memset(m_pDecoded.get(), 0, m_nDecodedWritten);
    }
    m_nDecodedLength = 0;
    m_nDecodedWritten = 0;
}

void CBase64Codec::LoadEncoded(const unsigned char* data, std::uint32_t length)
{
    // Input taken from this codec's own buffers would be cleared before it is read.
    std::vector<unsigned char> own;
    if (PointsInto(data, m_pEncoded.get(), m_nEncodedCapacity) ||
        PointsInto(data, m_pDecoded.get(), m_nDecodedCapacity))
    {
        own.assign(data, data + length);
        data = own.data();
    }
    AllocEncoded(length);
    char* out = m_pEncoded.get();
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < length; ++i)
    {
        if (!IsSkippable(data[i]))
            out[kept++] = static_cast<char>(data[i]);
    }
    m_nEncodedLength = kept;
    m_nEncodedWritten = kept;
}

void CBase64Codec::LoadDecoded(const unsigned char* data, std::uint32_t length)
{
    std::vector<unsigned char> own;
    if (PointsInto(data, m_pEncoded.get(), m_nEncodedCapacity) ||
        PointsInto(data, m_pDecoded.get(), m_nDecodedCapacity))
    {
        own.assign(data, data + length);
        data = own.data();
    }
    AllocDecoded(length);
    if (length > 0)
        std::memcpy(m_pDecoded.get(), data, length);
    m_nDecodedLength = length;
    m_nDecodedWritten = length;
}

inline void CBase64Codec::SplitGroup(const unsigned char* in, CodecGroup& group)
{
    group.bytes[0] = static_cast<unsigned char>(in[0] >> 2);
    group.bytes[1] = static_cast<unsigned char>(((in[0] & 0x03) << 4) | (in[1] >> 4));
    group.bytes[2] = static_cast<unsigned char>(((in[1] & 0x0F) << 2) | (in[2] >> 6));
    group.bytes[3] = static_cast<unsigned char>(in[2] & 0x3F);
}

inline void CBase64Codec::JoinGroup(unsigned char* out, const CodecGroup& group)
{
    const unsigned char* v = group.bytes;
    out[0] = static_cast<unsigned char>((v[0] << 2) | ((v[1] >> 4) & 0x03));
    out[1] = static_cast<unsigned char>((v[1] << 4) | ((v[2] >> 2) & 0x0F));
    out[2] = static_cast<unsigned char>((v[2] << 6) | (v[3] & 0x3F));
}

inline void CBase64Codec::EncodeGroup(const CodecGroup& group, char* out)
{
    CodecGroup values;
    SplitGroup(group.bytes, values);
    for (int i = 0; i < 4; ++i)
        out[i] = kAlphabet[values.bytes[i]];
    if (group.count == 1)
        out[2] = '=';
    if (group.count <= 2)
        out[3] = '=';
}

inline void CBase64Codec::DecodeGroup(const CodecGroup& group, unsigned char* out)
{
    CodecGroup values;
    for (int i = 0; i < 4; ++i)
        values.bytes[i] = kDecodingTable[group.bytes[i]];
    // Padding in the third or fourth place stands for zero bits; in the first or second place
    // it is malformed and keeps its table value, which decodes as 63.
    for (int i = 2; i < 4; ++i)
    {
        if (values.bytes[i] == kPadding)
            values.bytes[i] = 0;
    }
    JoinGroup(out, values);
}

void CBase64Codec::Encode(const char* text)
{
    if (text == nullptr)
        return;
    Encode(reinterpret_cast<const unsigned char*>(text),
           static_cast<std::uint32_t>(std::strlen(text)));
}

void CBase64Codec::Encode(const unsigned char* data, std::uint32_t length)
{
    LoadDecoded(data, length);
    AllocEncoded(2 * static_cast<std::size_t>(length));

    const unsigned char* in = m_pDecoded.get();
    char* out = m_pEncoded.get();
    // Whole groups: the same result as EncodeGroup with a count of 3, by 12-bit halves.
    const std::uint32_t whole = length / 3;
    for (std::uint32_t g = 0; g < whole; ++g, in += 3, out += 4)
    {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, kPairTable[v >> 12].data(), 2);
        std::memcpy(out + 2, kPairTable[v & 0xFFF].data(), 2);
    }
    std::uint32_t written = whole * 4;

    const std::uint32_t rest = length % 3;
    if (rest > 0)
    {
        CodecGroup last;
        last.count = static_cast<unsigned char>(rest);
        for (std::uint32_t i = 0; i < rest; ++i)
            last.bytes[i] = in[i];
        EncodeGroup(last, out);
        written += 4;
    }
    m_nEncodedLength = written;
    m_nEncodedWritten = written;
}

void CBase64Codec::Decode(const char* text)
{
    if (text == nullptr)
        return;
    Decode(reinterpret_cast<const unsigned char*>(text),
           static_cast<std::uint32_t>(std::strlen(text)));
}

void CBase64Codec::Decode(const unsigned char* data, std::uint32_t length)
{
    LoadEncoded(data, length);
    AllocDecoded(length);

    const auto* in = reinterpret_cast<const unsigned char*>(m_pEncoded.get());
    unsigned char* out = m_pDecoded.get();
    const std::uint32_t kept = m_nEncodedLength;
    std::uint32_t used = 0; // bytes of real data written so far, zero bytes within included

    CodecGroup group;
    group.count = 4;
    std::uint32_t pos = 0;
    for (; pos + 4 <= kept; pos += 4, out += 3)
    {
        std::memcpy(group.bytes, in + pos, 4);
        DecodeGroup(group, out);
        // A padded group carries one or two bytes; the bits under its padding are written
        // as zero so that the decoded text ends there.
        unsigned meaningful = 3;
        if (kDecodingTable[group.bytes[2]] == kPadding)
            meaningful = 1;
        else if (kDecodingTable[group.bytes[3]] == kPadding)
            meaningful = 2;
        for (unsigned i = meaningful; i < 3; ++i)
            out[i] = 0;
        used = static_cast<std::uint32_t>(out - m_pDecoded.get()) + meaningful;
    }

    const std::uint32_t rest = kept - pos;
    if (rest > 0)
    {
        // An unpadded tail: each character holds six bits, so n characters make
        // (6 * n) / 8 whole bytes.
        // Missing values, and padding anywhere in a tail, count as zero bits.
        CodecGroup last;
        last.count = static_cast<unsigned char>(rest);
        unsigned present = 0;
        for (std::uint32_t i = 0; i < 4; ++i)
        {
            const unsigned char c = i < rest ? in[pos + i] : 'A'; // 'A' is the value 0
            const bool padding = kDecodingTable[c] == kPadding;
            last.bytes[i] = padding ? 'A' : c;
            present += (i < rest && !padding) ? 1 : 0;
        }
        DecodeGroup(last, out);
        const unsigned meaningful = (6 * present) / 8;
        for (unsigned i = meaningful; i < 3; ++i)
            out[i] = 0;
        if (meaningful > 0)
            used = static_cast<std::uint32_t>(out - m_pDecoded.get()) + meaningful;
    }
    m_nDecodedLength = used;
    m_nDecodedWritten = static_cast<std::size_t>(out - m_pDecoded.get()) + (rest > 0 ? 3 : 0);
}

const unsigned char* CBase64Codec::GetDecoded() const
{
    return m_pDecoded.get();
}

const char* CBase64Codec::GetEncoded() const
{
    return m_pEncoded.get();
}

std::uint32_t CBase64Codec::GetDecodedLength() const
{
    return m_nDecodedLength;
}

std::uint32_t CBase64Codec::GetEncodedLength() const
{
    return m_nEncodedLength;
}

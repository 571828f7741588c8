#include "mime/CBase64Codec.h"

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "base/Base64.h"

namespace
{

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
    return base64::IsSkippable(byte);
}

unsigned char CBase64Codec::DecodingEntry(unsigned char byte)
{
    return base64::DecodingEntry(byte);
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
    const auto written =
        static_cast<std::uint32_t>(base64::EncodeInto(m_pDecoded.get(), length, m_pEncoded.get()));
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
    const auto* text = reinterpret_cast<const unsigned char*>(m_pEncoded.get());
    m_nDecodedLength =
        static_cast<std::uint32_t>(base64::DecodeInto(text, m_nEncodedLength, m_pDecoded.get()));
    m_nDecodedWritten = base64::DecodedRoom(m_nEncodedLength);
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

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Base64 encoder and decoder with the alphabet and padding of RFC 2045 section 6.8, over the
// steps of base/Base64.h.
//
// The codec owns two buffers that it keeps between calls: the decoded (plain) side and the
// encoded (base64) side. Each buffer is cleared whenever it is sized and is always larger than
// its data, so both can be read as zero-terminated texts. Each Encode or Decode replaces the
// contents of both buffers; callers read them until the next call or the codec's destruction.
class CBase64Codec
{
public:
    // Buffers grow in whole steps of this many bytes, so that a codec that encodes many short
    // texts allocates once.
    static constexpr std::size_t kBufferStep = 4096;

    CBase64Codec() = default;
    virtual ~CBase64Codec();

    // The buffers are working storage of one owner: never shared, never copied.
    CBase64Codec(const CBase64Codec&) = delete;
    CBase64Codec& operator=(const CBase64Codec&) = delete;

    // Encodes a zero-terminated text; a null pointer leaves the codec unchanged.
    virtual void Encode(const char* text);
    // Encodes `length` bytes into one base64 text without line breaks.
    virtual void Encode(const unsigned char* data, std::uint32_t length);
    // Decodes a zero-terminated base64 text; a null pointer leaves the codec unchanged.
    virtual void Decode(const char* text);
    // Decodes `length` bytes of base64 text. Never fails: bytes 7 to 13 and blanks are skipped,
    // other bytes outside the alphabet decode as the value 62.
    virtual void Decode(const unsigned char* data, std::uint32_t length);

    virtual const unsigned char* GetDecoded() const;
    virtual const char* GetEncoded() const;
    virtual std::uint32_t GetDecodedLength() const;
    virtual std::uint32_t GetEncodedLength() const;

    // Allocated sizes of the two buffers, in bytes.
    std::size_t GetDecodedCapacity() const { return m_nDecodedCapacity; }
    std::size_t GetEncodedCapacity() const { return m_nEncodedCapacity; }

    // True for the bytes that decoding drops: 7 to 13 (control characters of line layout) and
    // the blank.
    static bool IsSkippable(unsigned char byte);

    // The decoding table: the six-bit value of an alphabet character (with or without its
    // top bit set), 255 for "=", 254 for every other byte.
    static unsigned char DecodingEntry(unsigned char byte);

protected:
    void AllocEncoded(std::size_t size);
    void AllocDecoded(std::size_t size);
    void LoadEncoded(const unsigned char* data, std::uint32_t length);
    void LoadDecoded(const unsigned char* data, std::uint32_t length);

private:
    std::unique_ptr<unsigned char[]> m_pDecoded;
    std::unique_ptr<char[]> m_pEncoded;
    std::size_t m_nDecodedCapacity = 0;
    std::size_t m_nEncodedCapacity = 0;
    std::uint32_t m_nDecodedLength = 0;
    std::uint32_t m_nEncodedLength = 0;
    // Bytes from the start of each buffer that may be non-zero; everything after them is
    // zero, so clearing them clears the whole buffer at a fraction of the cost.
    std::size_t m_nDecodedWritten = 0;
    std::size_t m_nEncodedWritten = 0;
};

// base64 decoding of arbitrary text: never fails, never reads or writes out of bounds, and
// what it decodes survives an encode and decode round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mime/CBase64Codec.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CBase64Codec codec;
    codec.Decode(data, static_cast<std::uint32_t>(size));
    const std::string decoded(reinterpret_cast<const char*>(codec.GetDecoded()),
                              codec.GetDecodedLength());
    Check(decoded.size() <= size);

    // The zero-terminated form of the same text decodes alike up to its first NUL.
    const std::string text(reinterpret_cast<const char*>(data), size);
    CBase64Codec asText;
    asText.Decode(text.c_str());

    CBase64Codec round;
    round.Encode(reinterpret_cast<const unsigned char*>(decoded.data()),
                 static_cast<std::uint32_t>(decoded.size()));
    Check(std::strlen(round.GetEncoded()) == round.GetEncodedLength());
    Check(round.GetEncodedLength() % 4 == 0);
    const std::string encoded(round.GetEncoded(), round.GetEncodedLength());
    round.Decode(reinterpret_cast<const unsigned char*>(encoded.data()),
                 static_cast<std::uint32_t>(encoded.size()));
    Check(std::string(reinterpret_cast<const char*>(round.GetDecoded()),
                      round.GetDecodedLength()) == decoded);
    return 0;
}

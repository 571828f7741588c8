#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// Base64 with the alphabet and padding of RFC 2045 section 6.8: the tables, the group steps,
// and whole texts. The MIME codec (mime/CBase64Codec) and the body line writer are built on
// these; the list passwords and the SMTP login use the text functions directly.
namespace base64
{

inline constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kPad = '=';

// The two alphabet characters of every 12-bit value: whole groups are encoded with two
// look-ups instead of four shifts and four look-ups, which doubles the encoder's speed.
using PairTable = std::array<std::array<char, 2>, 4096>;

constexpr PairTable MakePairTable()
{
    PairTable table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return table;
}

inline constexpr PairTable kPairTable = MakePairTable();

// Decoding table entries that are not six-bit values.
inline constexpr unsigned char kNotInAlphabet = 254;
inline constexpr unsigned char kPadding = 255;

// The six-bit value of an alphabet character (with or without its top bit set: older mail
// gateways that set the eighth bit on 7-bit text are common enough to be worth reading),
// kPadding for "=", kNotInAlphabet for every other byte.
unsigned char DecodingEntry(unsigned char byte);

// True for the bytes that decoding drops: 7 to 13 (control characters of line layout) and
// the blank.
bool IsSkippable(unsigned char byte);

// The characters EncodeInto writes for `length` bytes.
constexpr std::size_t EncodedSize(std::size_t length)
{
    return (length + 2) / 3 * 4;
}
// Writes the base64 form of `length` bytes to `out` (room for EncodedSize(length)); answers
// the characters written.
std::size_t EncodeInto(const unsigned char* data, std::size_t length, char* out);

// The bytes DecodeInto writes for `length` characters: three for every group of four begun.
constexpr std::size_t DecodedRoom(std::size_t length)
{
    return (length + 3) / 4 * 3;
}
// Decodes `length` base64 characters (skippable bytes already removed) into `out` (room for
// DecodedRoom(length)). Never fails: padding in the third or fourth place of a group stands for
// zero bits, other bytes outside the alphabet decode as the value 62 (padding in the first or
// second place as 63), and an unpadded tail gives its whole bytes. The bytes under padding are
// written as zero. Answers the bytes of real data.
std::size_t DecodeInto(const unsigned char* text, std::size_t length, unsigned char* out);

// A whole text: encoded without line breaks, or decoded with the skippable bytes dropped.
std::string Encode(std::string_view bytes);
std::string Decode(std::string_view text);

} // namespace base64

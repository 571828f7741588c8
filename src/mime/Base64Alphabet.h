#pragma once

#include <array>
#include <cstddef>

// The base64 alphabet and padding of RFC 2045 section 6.8, shared by the codec and the line
// writer of file bodies.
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

} // namespace base64

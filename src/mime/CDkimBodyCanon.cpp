#include "mime/CDkimBodyCanon.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace
{

// The bytes that can change the canonical form: white space (RFC 6376 section 3.4.4 reduces and
// drops it) and CR, which may begin a line end. Everything else is copied as it stands.
constexpr std::array<bool, 256> kSpecial = []
{
    std::array<bool, 256> table{};
    table[static_cast<unsigned char>(' ')] = true;
    table[static_cast<unsigned char>('\t')] = true;
    table[static_cast<unsigned char>('\r')] = true;
    return table;
}();

bool IsSpecial(char c)
{
    return kSpecial[static_cast<unsigned char>(c)];
}

constexpr std::string_view kLineEnd = "\r\n";

// Every special byte is below this one, the first printable character after the blank.
constexpr unsigned char kAboveSpecial = '!';

// The high bit of every byte of `word` below `limit` (at most 0x80). Only the lowest one marked
// is sure (a borrow may mark a byte above it), which is the one FirstSpecial looks at.
std::uint64_t BytesBelow(std::uint64_t word, unsigned char limit)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    return (word - kOnes * limit) & ~word & kHighs;
}

// The offset of the first special byte at or after `pos`, or the piece's size. The first bytes
// are looked at one by one, as prose has a blank every few; beyond them eight at a time, as a
// base64 body has a special byte only every 78.
std::size_t FirstSpecial(std::string_view piece, std::size_t pos)
{
    const std::size_t bytewise = std::min(piece.size(), pos + sizeof(std::uint64_t));
    for (; pos < bytewise; ++pos)
        if (IsSpecial(piece[pos]))
            return pos;
    if constexpr (std::endian::native == std::endian::little)
    {
        // A word without a byte below "!" holds no special byte; one with such a byte is looked
        // at there, which is a special byte or a control character of the text (an LF, say).
        while (pos + sizeof(std::uint64_t) <= piece.size())
        {
            std::uint64_t word = 0;
            std::memcpy(&word, piece.data() + pos, sizeof word);
            const std::uint64_t low = BytesBelow(word, kAboveSpecial);
            if (low == 0)
            {
                pos += sizeof word;
                continue;
            }
            pos += static_cast<std::size_t>(std::countr_zero(low)) / 8;
            if (IsSpecial(piece[pos]))
                return pos;
            ++pos;
        }
    }
    while (pos < piece.size() && !IsSpecial(piece[pos]))
        ++pos;
    return pos;
}

// The end of the run of ordinary text that starts at `start`: bytes copied unchanged, which
// include a single blank between two ordinary bytes (a run of one blank stays one blank) and a
// line end between two (a line that ends in text and a line that begins with it keep them).
std::size_t TextRunEnd(std::string_view piece, std::size_t start)
{
    std::size_t end = start;
    for (;;)
    {
        end = FirstSpecial(piece, end);
        // Inside a run the byte before `end` is ordinary text.
        const std::string_view rest = piece.substr(end);
        if (end > start && rest.size() >= 2 && rest[0] == ' ' && !IsSpecial(rest[1]))
            end += 2;
        else if (end > start && rest.size() >= 3 && rest[0] == '\r' && rest[1] == '\n' &&
                 !IsSpecial(rest[2]))
            end += 3;
        else
            return end;
    }
}

} // namespace

void CDkimBodyCanon::Text(std::string_view run, const Output& out)
{
    if (!m_bLineHasText && m_nEmptyLines > 0)
    {
        for (std::size_t i = 0; i < m_nEmptyLines; ++i)
            out(kLineEnd);
        m_nEmptyLines = 0;
    }
    if (m_bBlank)
        out(" ");
    m_bBlank = false;
    m_bLineHasText = true;
    out(run);
}

void CDkimBodyCanon::Add(std::string_view piece, std::string& out)
{
    Add(piece, [&out](std::string_view run) { out.append(run); });
}

void CDkimBodyCanon::Finish(std::string& out)
{
    Finish([&out](std::string_view run) { out.append(run); });
}

void CDkimBodyCanon::Add(std::string_view piece, const Output& out)
{
    // The piece is taken in runs: ordinary text is copied whole, and only white space and line
    // ends are looked at a byte at a time.
    std::size_t pos = 0;
    while (pos < piece.size())
    {
        if (m_bCr)
        {
            m_bCr = false;
            if (piece[pos] == '\n')
            {
                // The end of a line: its trailing white space is dropped, and an empty line
                // waits to see whether text follows it.
                if (m_bLineHasText)
                    out(kLineEnd);
                else
                    ++m_nEmptyLines;
                m_bLineHasText = false;
                m_bBlank = false;
                ++pos;
                continue;
            }
            Text("\r", out);
        }
        const std::size_t end = TextRunEnd(piece, pos);
        if (end > pos)
        {
            Text(piece.substr(pos, end - pos), out);
            pos = end;
            continue;
        }
        if (piece[pos] == '\r')
            m_bCr = true;
        else
            m_bBlank = true;
        ++pos;
    }
}

void CDkimBodyCanon::Finish(const Output& out)
{
    if (m_bCr)
        Text("\r", out);
    if (m_bLineHasText)
        out(kLineEnd);
    *this = CDkimBodyCanon();
}

std::string CDkimBodyCanon::Canonical(std::string_view body)
{
    CDkimBodyCanon canon;
    std::string out;
    canon.Add(body, out);
    canon.Finish(out);
    return out;
}

#include "mime/CDkimBodyCanon.h"

#include <array>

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

// The end of the run of ordinary text that starts at `start`: bytes copied unchanged, which
// include a single blank between two ordinary bytes (a run of one blank stays one blank).
std::size_t TextRunEnd(std::string_view piece, std::size_t start)
{
    std::size_t end = start;
    while (end < piece.size())
    {
        if (!IsSpecial(piece[end]))
            ++end;
        else if (piece[end] == ' ' && end > start && end + 1 < piece.size() &&
                 !IsSpecial(piece[end + 1]))
            end += 2;
        else
            break;
    }
    return end;
}

} // namespace

void CDkimBodyCanon::Text(std::string_view run, std::string& out)
{
    if (!m_bLineHasText && m_nEmptyLines > 0)
    {
        for (std::size_t i = 0; i < m_nEmptyLines; ++i)
            out += "\r\n";
        m_nEmptyLines = 0;
    }
    if (m_bBlank)
        out += ' ';
    m_bBlank = false;
    m_bLineHasText = true;
    out += run;
}

void CDkimBodyCanon::Add(std::string_view piece, std::string& out)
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
                    out += "\r\n";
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

void CDkimBodyCanon::Finish(std::string& out)
{
    if (m_bCr)
        Text("\r", out);
    if (m_bLineHasText)
        out += "\r\n";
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

#include "recipients/CStatusPieceReader.h"

#include <climits>
#include <cstring>

#include "base/TextPieces.h"

namespace
{

// One read of the file: a 1,000,000-line status file (about 35 MB) takes some 550 of them.
constexpr std::size_t kBlockBytes = 64 * 1024;

} // namespace

bool CStatusPieceReader::SeekFile(std::FILE* file, std::uint64_t offset)
{
    // std::fseek takes a long: 2 GiB where it has 32 bits (Windows), some 60 million lines.
    return offset <= static_cast<std::uint64_t>(LONG_MAX) &&
           std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

CStatusPieceReader::CStatusPieceReader(std::FILE* file) : m_pFile(file), m_buffer(kBlockBytes)
{
    m_pData = m_buffer.data();
}

CStatusPieceReader::CStatusPieceReader(std::string_view text)
    : m_pData(text.data()), m_nEnd(text.size()), m_bEof(true)
{
}

bool CStatusPieceReader::Seek(std::uint64_t offset)
{
    if (m_pFile == nullptr)
    {
        if (offset > m_nEnd)
            return false;
        m_nPos = static_cast<std::size_t>(offset);
        return true;
    }
    m_nDataStart = offset;
    m_nPos = m_nEnd = 0;
    m_bEof = false;
    return true;
}

std::size_t CStatusPieceReader::PieceLength(std::string_view window, bool reachesEnd, bool& atEnd)
{
    atEnd = false;
    // The usual line: its line feed within reach and no more characters than a piece holds
    // (a CR LF at its end is one of them).
    const std::size_t reach = std::min(window.size(), kMaxPieceChars + 1);
    const void* found = std::memchr(window.data(), '\n', reach);
    if (found != nullptr)
    {
        const std::size_t length = static_cast<const char*>(found) - window.data() + 1;
        const bool crlf = length >= 2 && window[length - 2] == '\r';
        if (length - (crlf ? 1 : 0) <= kMaxPieceChars)
            return length;
    }
    // A long line, or the last one without a line end: read as the byte-wise reader reads it.
    // Within `window` that reader never runs out of bytes before the file's end does.
    base::StringByteSource source{window};
    std::string piece;
    bool ranOut = false;
    base::ReadTextPiece(source, kMaxPieceChars, piece, ranOut);
    atEnd = ranOut && reachesEnd;
    return source.pos;
}

void CStatusPieceReader::Refill()
{
    // What is left of the block moves to the front; the file is read on behind it. The file
    // is positioned anew for every block: marks written between two blocks move it.
    const std::size_t left = m_nEnd - m_nPos;
    std::memmove(m_buffer.data(), m_buffer.data() + m_nPos, left);
    m_nDataStart += m_nPos;
    m_nPos = 0;
    m_nEnd = left;
    if (!SeekFile(m_pFile, m_nDataStart + m_nEnd))
    {
        m_bFailed = m_bEof = true;
        return;
    }
    const std::size_t wanted = m_buffer.size() - m_nEnd;
    const std::size_t got = std::fread(m_buffer.data() + m_nEnd, 1, wanted, m_pFile);
    m_nEnd += got;
    if (got < wanted)
    {
        m_bEof = true;
        m_bFailed = std::ferror(m_pFile) != 0;
    }
}

bool CStatusPieceReader::Next(Piece& piece)
{
    if (m_nEnd - m_nPos < kLookBytes && !m_bEof)
        Refill();
    if (m_nPos >= m_nEnd)
        return false;
    const std::string_view window(m_pData + m_nPos, m_nEnd - m_nPos);
    bool atEnd = false;
    const std::size_t length = PieceLength(window, m_bEof, atEnd);
    piece.bytes = window.substr(0, length);
    piece.start = m_nDataStart + m_nPos;
    piece.end = piece.start + length;
    piece.atEnd = atEnd;
    m_nPos += length;
    return true;
}

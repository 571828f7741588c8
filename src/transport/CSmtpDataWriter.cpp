#include "transport/CSmtpDataWriter.h"

#include <utility>

CSmtpDataWriter::CSmtpDataWriter(Sink sink) : m_sink(std::move(sink)) {}

void CSmtpDataWriter::Start()
{
    m_strOutbox.clear();
    m_bAtLineStart = false;
}

bool CSmtpDataWriter::Add(std::string_view piece)
{
    if (!piece.empty())
        m_bAtLineStart = piece.size() >= 2 ? piece.substr(piece.size() - 2) == "\r\n"
                                           : (m_bAtLineStart && piece == "\n");
    // Small pieces (header, empty line, short parts) go out together in one segment; large
    // ones are streamed as they are.
    if (m_strOutbox.size() + piece.size() <= kCoalesceBytes)
    {
        m_strOutbox.append(piece);
        return true;
    }
    return Flush() &&
           (piece.size() <= kCoalesceBytes ? (m_strOutbox.append(piece), true) : m_sink(piece));
}

void CSmtpDataWriter::Mark(std::string_view following)
{
    // RFC 5321 section 4.1.1.4: the data ends with a line holding only "."; the CR LF before
    // it ends the last text line, so a text that already ends with one gets no extra blank line.
    m_strOutbox.append(m_bAtLineStart ? ".\r\n" : "\r\n.\r\n");
    m_strOutbox.append(following);
}

bool CSmtpDataWriter::Flush()
{
    const bool sent = m_strOutbox.empty() || m_sink(m_strOutbox);
    m_strOutbox.clear();
    return sent;
}

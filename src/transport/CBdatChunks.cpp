#include "transport/CBdatChunks.h"

#include <algorithm>
#include <utility>

CBdatChunks::CBdatChunks(Sink full) : m_full(std::move(full)) {}

bool CBdatChunks::Add(const std::string& piece)
{
    const std::string_view text(piece);
    for (std::size_t from = 0; from < text.size();)
    {
        const std::size_t length = std::min(kChunkBytes - m_text.size(), text.size() - from);
        AddSlice(text.substr(from, length));
        from += length;
        if (m_text.size() >= kChunkBytes && !m_full(Take()))
            return false;
    }
    return true;
}

void CBdatChunks::Finish()
{
    if (!m_bEndsWithLineEnd)
        m_text += "\r\n";
    m_bEndsWithLineEnd = true;
}

std::string CBdatChunks::Take()
{
    return std::exchange(m_text, {});
}

void CBdatChunks::AddSlice(std::string_view slice)
{
    if (slice.empty())
        return;
    std::size_t from = 0;
    for (std::size_t dot = slice.find('.'); dot != std::string_view::npos;
         dot = slice.find('.', dot + 1))
    {
        if (dot == 0 ? m_bAtLineStart : slice[dot - 1] == '\n')
        {
            m_text.append(slice.substr(from, dot - from));
            from = dot + 1;
            ++dot; // the dot after it is the line's own
        }
    }
    m_text.append(slice.substr(from));
    m_bEndsWithLineEnd =
        slice.size() >= 2 ? slice.ends_with("\r\n") : slice == "\n" && m_chLast == '\r';
    m_chLast = slice.back();
    m_bAtLineStart = m_chLast == '\n';
}

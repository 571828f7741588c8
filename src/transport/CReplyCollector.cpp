#include "transport/CReplyCollector.h"

namespace
{

// Where the line end at the end of data begins (CR LF, or a bare LF), or npos without one.
std::size_t LineEndStart(std::string_view data)
{
    if (data.empty() || data.back() != '\n')
        return std::string_view::npos;
    return data.size() >= 2 && data[data.size() - 2] == '\r' ? data.size() - 2 : data.size() - 1;
}

bool HasBareLf(std::string_view text)
{
    for (std::size_t pos = text.find('\n'); pos != std::string_view::npos;
         pos = text.find('\n', pos + 1))
        if (pos == 0 || text[pos - 1] != '\r')
            return true;
    return false;
}

// The text with every bare LF made CR LF, so the protocols split lines one way only.
std::string WithCrLf(std::string_view text)
{
    std::string lines;
    lines.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            lines += '\r';
        lines += text[i];
    }
    return lines;
}

} // namespace

ReplyState CReplyCollector::Put(std::string_view bytes)
{
    if (m_state != ReplyState::needMore || bytes.empty())
        return m_state;
    if (bytes.size() > kMaxReplyBytes - m_strData.size())
    {
        m_strData.append(bytes.substr(0, kMaxReplyBytes - m_strData.size()));
        return m_state = ReplyState::tooLong;
    }
    m_strData.append(bytes);
    const std::size_t end = LineEndStart(m_strData);
    if (end == std::string_view::npos)
        return m_state;
    const std::string_view data(m_strData.data(), end);
    if (!HasBareLf(data))
    {
        if (m_isComplete && !m_isComplete(data))
            return m_state;
        m_strReply.assign(data);
        return m_state = ReplyState::complete;
    }
    std::string lines = WithCrLf(data);
    if (m_isComplete && !m_isComplete(lines))
        return m_state;
    m_strReply = std::move(lines);
    return m_state = ReplyState::complete;
}

std::string CReplyCollector::Take()
{
    std::string text =
        m_state == ReplyState::complete ? std::move(m_strReply) : std::move(m_strData);
    m_strReply.clear();
    m_strData.clear();
    m_state = ReplyState::needMore;
    return text;
}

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
    if (m_state != ReplyState::NeedMore || bytes.empty())
        return m_state;
    if (m_bKeepRest)
        return PutFirstReply(bytes);
    if (bytes.size() > kMaxReplyBytes - m_strData.size())
    {
        m_strData.append(bytes.substr(0, kMaxReplyBytes - m_strData.size()));
        return m_state = ReplyState::TooLong;
    }
    m_strData.append(bytes);
    if (Judge(m_strData))
        m_state = ReplyState::Complete;
    return m_state;
}

ReplyState CReplyCollector::PutFirstReply(std::string_view bytes)
{
    m_strData.append(bytes);
    // Every line end after the bytes judged before may end the first reply.
    for (std::size_t lf = m_strData.find('\n', m_nJudged); lf != std::string::npos;
         lf = m_strData.find('\n', m_nJudged))
    {
        if (lf >= kMaxReplyBytes)
            break;
        m_nJudged = lf + 1;
        if (Judge(std::string_view(m_strData).substr(0, m_nJudged)))
        {
            m_strRest = m_strData.substr(m_nJudged);
            m_strData.resize(m_nJudged);
            return m_state = ReplyState::Complete;
        }
    }
    if (m_strData.size() >= kMaxReplyBytes)
    {
        m_strData.resize(kMaxReplyBytes);
        return m_state = ReplyState::TooLong;
    }
    return m_state;
}

bool CReplyCollector::Judge(std::string_view received)
{
    const std::size_t end = LineEndStart(received);
    if (end == std::string_view::npos)
        return false;
    const std::string_view data = received.substr(0, end);
    if (!HasBareLf(data))
    {
        if (m_isComplete && !m_isComplete(data))
            return false;
        m_strReply.assign(data);
        return true;
    }
    std::string lines = WithCrLf(data);
    if (m_isComplete && !m_isComplete(lines))
        return false;
    m_strReply = std::move(lines);
    return true;
}

std::string CReplyCollector::Take()
{
    std::string text =
        m_state == ReplyState::Complete ? std::move(m_strReply) : std::move(m_strData);
    m_strReply.clear();
    m_strData.clear();
    m_nJudged = 0;
    m_state = ReplyState::NeedMore;
    return text;
}

std::string CReplyCollector::TakeRest()
{
    std::string rest = std::move(m_strRest);
    m_strRest.clear();
    return rest;
}

#include "app/CRecipientStatusFile.h"

#include <cerrno>
#include <system_error>

namespace
{

// The system's text for the error of the last failed file call (errno).
std::string LastFileError()
{
    constexpr const char* kNoCause = "no cause given by the system";
    const int code = errno;
    return code != 0 ? std::generic_category().message(code) : std::string(kNoCause);
}

} // namespace

StatusFileText CRecipientStatusFile::NewText()
{
    m_pWriter = std::make_unique<CStatusFileWriter>(m_strPath);
    return StatusFileText([this](std::string_view piece)
                          { return m_pWriter != nullptr && m_pWriter->Write(piece); });
}

bool CRecipientStatusFile::Write(const StatusFileText& text, std::string& error)
{
    constexpr const char* kNoNewFile = "the status file's text was not made for it";
    m_bWalkStartKnown = false;
    if (!text.IsHandedOn())
        return WriteStatusFile(m_strPath, text, error);
    if (m_pWriter == nullptr)
    {
        error = kNoNewFile;
        return false;
    }
    const std::unique_ptr<CStatusFileWriter> writer = std::move(m_pWriter);
    if (text.Failed())
    {
        error = writer->Error();
        return false;
    }
    return writer->Finish(text.Text(), error);
}

bool CRecipientStatusFile::Count(int& recipients, int& delivered, bool& missing, std::string& error)
{
    missing = false;
    m_bWalkStartKnown = false;
    StatusFileCount count;
    const bool counted = CountStatusFile(m_strPath, count, error);
    recipients = count.recipients;
    delivered = count.delivered;
    if (counted)
    {
        m_nWalkStart = count.firstPending;
        m_bWalkStartKnown = platform::GetFileStamp(m_strPath, m_walkStartStamp);
        return true;
    }
    platform::FileStatus status;
    missing = !platform::GetFileStatus(m_strPath, status);
    return false;
}

bool CRecipientStatusFile::Open(std::string& error)
{
    // Straight to the first pending line when a count has just found it in this very file.
    platform::FileStamp stamp;
    const bool counted =
        m_bWalkStartKnown && platform::GetFileStamp(m_strPath, stamp) && stamp == m_walkStartStamp;
    m_bWalkStartKnown = false;
    const std::lock_guard lock(m_mutex);
    m_handedOut.clear();
    errno = 0;
    if (m_file.Open(m_strPath, counted ? m_nWalkStart : 0))
        return true;
    error = LastFileError();
    return false;
}

bool CRecipientStatusFile::NextPending(PendingLine& pending)
{
    const std::lock_guard lock(m_mutex);
    if (!m_file.NextPending(pending.address))
        return false;
    pending.line = ++m_nLinesHandedOut;
    m_handedOut.emplace(pending.line, m_file.LastLine());
    return true;
}

void CRecipientStatusFile::Upcoming(std::size_t count, std::vector<std::string>& addresses)
{
    const std::lock_guard lock(m_mutex);
    m_file.PeekPending(count, addresses);
}

bool CRecipientStatusFile::MarkDelivered(const PendingLine& pending, std::string& error)
{
    constexpr const char* kNotHandedOut = "the line was not handed out by this walk";
    const std::lock_guard lock(m_mutex);
    const auto line = m_handedOut.find(pending.line);
    if (line == m_handedOut.end())
    {
        error = kNotHandedOut;
        return false;
    }
    errno = 0;
    const bool marked = m_file.MarkStatusAt(line->second, '1');
    m_handedOut.erase(line);
    if (marked)
        return true;
    error = LastFileError();
    return false;
}

bool CRecipientStatusFile::Close(std::string& error)
{
    const std::lock_guard lock(m_mutex);
    m_handedOut.clear();
    errno = 0;
    if (m_file.Close())
        return true;
    error = LastFileError();
    return false;
}

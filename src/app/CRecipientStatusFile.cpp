#include "app/CRecipientStatusFile.h"

#include <cerrno>
#include <system_error>

#include "platform/Files.h"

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

bool CRecipientStatusFile::Write(const StatusFileText& text, std::string& error)
{
    return WriteStatusFile(m_strPath, text, error);
}

bool CRecipientStatusFile::Count(int& recipients, int& delivered, bool& missing, std::string& error)
{
    missing = false;
    if (CountStatusFile(m_strPath, recipients, delivered, error))
        return true;
    platform::FileStatus status;
    missing = !platform::GetFileStatus(m_strPath, status);
    return false;
}

bool CRecipientStatusFile::Open(std::string& error)
{
    m_handedOut.clear();
    errno = 0;
    if (m_file.Open(m_strPath))
        return true;
    error = LastFileError();
    return false;
}

bool CRecipientStatusFile::NextPending(PendingLine& pending)
{
    if (!m_file.NextPending(pending.address))
        return false;
    pending.line = ++m_nLinesHandedOut;
    m_handedOut.emplace(pending.line, m_file.LastLine());
    return true;
}

bool CRecipientStatusFile::MarkDelivered(const PendingLine& pending, std::string& error)
{
    constexpr const char* kNotHandedOut = "the line was not handed out by this walk";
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
    m_handedOut.clear();
    errno = 0;
    if (m_file.Close())
        return true;
    error = LastFileError();
    return false;
}

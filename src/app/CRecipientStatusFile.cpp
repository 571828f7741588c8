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
    errno = 0;
    if (m_file.Open(m_strPath))
        return true;
    error = LastFileError();
    return false;
}

bool CRecipientStatusFile::NextPending(std::string& address)
{
    return m_file.NextPending(address);
}

bool CRecipientStatusFile::MarkDelivered(std::string& error)
{
    errno = 0;
    if (m_file.MarkStatus('1'))
        return true;
    error = LastFileError();
    return false;
}

bool CRecipientStatusFile::Close(std::string& error)
{
    errno = 0;
    if (m_file.Close())
        return true;
    error = LastFileError();
    return false;
}

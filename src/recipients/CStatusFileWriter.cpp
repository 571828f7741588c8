#include "recipients/CStatusFileWriter.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/FileUpdate.h"

namespace
{
// The new file beside the status file, until it takes the status file's place.
constexpr const char* kNewSuffix = ".new";
constexpr const char* kNoCause = "no cause given by the system";
} // namespace

CStatusFileWriter::CStatusFileWriter(std::string path)
    : m_strPath(std::move(path)), m_strNewPath(m_strPath + kNewSuffix)
{
}

CStatusFileWriter::~CStatusFileWriter()
{
    Discard();
}

bool CStatusFileWriter::Fail(const char* step, const std::string& path)
{
    const int code = errno;
    if (m_strError.empty())
        m_strError = std::string(step) + " " + path + ": " +
                     (code != 0 ? std::generic_category().message(code) : std::string(kNoCause));
    return false;
}

void CStatusFileWriter::Discard()
{
    m_pFile.reset();
    if (m_bStarted)
        platform::RemoveFile(m_strNewPath);
    m_bStarted = false;
}

bool CStatusFileWriter::Write(std::string_view piece)
{
    if (!m_strError.empty())
        return false;
    if (!m_bStarted)
    {
        // A new file left by a crash goes first; removing a link removes the link itself, and
        // the new file is made only where nothing is.
        platform::RemoveFile(m_strNewPath);
        std::string why;
        m_pFile = platform::OpenRegularFile(m_strNewPath, platform::FileAccess::CreateNew, why);
        if (!m_pFile)
        {
            m_strError = why;
            return false;
        }
        m_bStarted = true;
    }
    errno = 0;
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), m_pFile.get()) != piece.size())
        return Fail("cannot write", m_strNewPath);
    return true;
}

bool CStatusFileWriter::Finish(std::string_view last, std::string& error)
{
    const bool placed = [&]
    {
        if (!Write(last))
            return false;
        errno = 0;
        if (!platform::SyncFileData(m_pFile.get()))
            return Fail("cannot write", m_strNewPath);
        errno = 0;
        if (std::fclose(m_pFile.release()) != 0)
            return Fail("cannot close", m_strNewPath);
        // The move never replaces: the place is made free first (a missing file is no error).
        platform::RemoveFile(m_strPath);
        errno = 0;
        if (!platform::MoveFileNoReplace(m_strNewPath, m_strPath))
            return Fail("cannot move into place", m_strPath);
        m_bStarted = false;
        return true;
    }();
    if (!placed)
    {
        error = m_strError;
        Discard();
    }
    return placed;
}

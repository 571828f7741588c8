#include "app/CCountJournal.h"

#include <string_view>

#include "base/TextPieces.h"
#include "platform/FileUpdate.h"
#include "platform/Files.h"
#include "recipients/CStatusPieceReader.h"

namespace
{
// One count a line; an address never holds a line end (the status file's lines do not).
constexpr char kLineEnd = '\n';
} // namespace

CCountJournal::~CCountJournal()
{
    // A file this run never took over (its data source would not open) keeps what it holds.
    m_pFile.reset();
    if (m_bTakenOver)
        platform::RemoveFile(m_strPath);
}

void CCountJournal::GiveUp()
{
    // No file is better than one that is not whole: a run after a kill would count what it
    // holds, and some of that may be in the table already.
    m_pFile.reset();
    platform::RemoveFile(m_strPath);
    m_bGivenUp = true;
}

std::map<std::string, int> CCountJournal::TakeLeft()
{
    std::map<std::string, int> left;
    m_bTakenOver = true;
    std::string text;
    if (!platform::ReadWholeFile(m_strPath, text))
        return left;
    std::string_view rest = text;
    while (!rest.empty())
    {
        const std::size_t end = rest.find(kLineEnd);
        // A line that a kill cut short has no line end: its count was never taken.
        if (end == std::string_view::npos)
            break;
        const std::string_view address = base::Trim(rest.substr(0, end));
        if (!address.empty())
            ++left[std::string(address)];
        rest.remove_prefix(end + 1);
    }
    // The file is taken over as it is, all of it to be overwritten once they are written.
    std::string error;
    m_pFile = platform::OpenRegularFile(m_strPath, platform::FileAccess::Update, error);
    if (!m_pFile)
    {
        GiveUp();
        return left;
    }
    std::setvbuf(m_pFile.get(), nullptr, _IONBF, 0);
    m_nEnd = text.size();
    return left;
}

bool CCountJournal::Start()
{
    if (m_pFile)
        return true;
    if (m_bGivenUp)
        return false;
    // Only where nothing is: a file or link put there by someone else is never written.
    std::string error;
    m_pFile = platform::OpenRegularFile(m_strPath, platform::FileAccess::CreateNew, error);
    if (!m_pFile)
    {
        m_bGivenUp = true;
        return false;
    }
    m_bTakenOver = true;
    // Every line reaches the system with its write, so that a kill leaves it there.
    std::setvbuf(m_pFile.get(), nullptr, _IONBF, 0);
    m_nEnd = 0;
    return true;
}

bool CCountJournal::WriteAt(std::uint64_t offset, const std::string& text)
{
    if (!CStatusPieceReader::SeekFile(m_pFile.get(), offset) ||
        std::fwrite(text.data(), 1, text.size(), m_pFile.get()) != text.size())
    {
        // A full disk: the counts wait in memory only.
        GiveUp();
        return false;
    }
    return true;
}

void CCountJournal::Add(const std::string& address)
{
    if (!Start())
        return;
    const std::string line = address + kLineEnd;
    if (WriteAt(m_nEnd, line))
        m_nEnd += line.size();
}

void CCountJournal::Written(const std::map<std::string, int>& waiting)
{
    if (!m_pFile)
        return;
    // The lines still waiting first, then blank lines over the rest of the old ones: one write.
    std::string text;
    for (const auto& [address, times] : waiting)
        for (int i = 0; i < times; ++i)
            text += address + kLineEnd;
    const std::uint64_t waitingEnd = text.size();
    if (text.size() < m_nEnd)
        text.append(static_cast<std::size_t>(m_nEnd - text.size()), kLineEnd);
    if (WriteAt(0, text))
        m_nEnd = waitingEnd;
}

#include "recipients/RecipientFile.h"

#include "base/TextPieces.h"
#include "platform/FileUpdate.h"
#include "platform/Files.h"

namespace
{
constexpr char kPending = '0';
constexpr char kDelivered = '1';
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kReadError = "read error";

// The address of a pending piece (status '0', the rest trimmed and not empty); empty for a
// piece that is not a pending line.
std::string_view PendingAddressOf(std::string_view piece)
{
    if (piece.empty() || piece.front() != kPending)
        return {};
    return base::Trim(piece.substr(1));
}

// Every pending address of the pieces the reader gives, in order.
std::vector<std::string> PendingAddressesFrom(CStatusPieceReader& reader)
{
    std::vector<std::string> addresses;
    CStatusPieceReader::Piece piece;
    while (reader.Next(piece))
    {
        const std::string_view address = PendingAddressOf(piece.bytes);
        if (!address.empty())
            addresses.emplace_back(address);
        if (piece.atEnd)
            break;
    }
    return addresses;
}
} // namespace

bool RecipientFile::Open(const std::string& path, std::uint64_t from)
{
    Close();
    m_strError.clear();
    // Binary: the marks land at exact byte positions, and CR LF is handled by the reader.
    m_pFile = platform::OpenRegularFile(path, platform::FileAccess::Update, m_strError);
    if (!m_pFile)
        return false;
    // The reader reads whole blocks and a mark is one byte: neither needs the stream's buffer.
    std::setvbuf(m_pFile.get(), nullptr, _IONBF, 0);
    m_pReader = std::make_unique<CStatusPieceReader>(m_pFile.get());
    m_pReader->Seek(from);
    // As if the last sync were long past: the first mark of a walk is synced at once.
    m_synced = SyncClock::now();
    if (m_sync.age != kNeverByAge)
        m_synced -= m_sync.age;
    return true;
}

void RecipientFile::ReadAhead(std::size_t count)
{
    CStatusPieceReader::Piece piece;
    while (m_ahead.size() < count && !m_bReadToEnd)
    {
        if (!m_pReader->Next(piece))
        {
            m_bReadToEnd = true;
            break;
        }
        const std::string_view address = PendingAddressOf(piece.bytes);
        if (!address.empty())
            m_ahead.push_back({std::string(address), piece.start});
        // Tested only after the line: a pending last line without line end still counts.
        else if (piece.atEnd)
            m_bReadToEnd = true;
    }
}

bool RecipientFile::NextPending(std::string& address)
{
    address.clear();
    m_bHaveLine = false;
    if (!m_pFile)
        return false;
    ReadAhead(1);
    if (m_ahead.empty())
        return false;
    address = std::move(m_ahead.front().address);
    m_lineStart = m_ahead.front().start;
    m_ahead.pop_front();
    m_bHaveLine = true;
    return true;
}

void RecipientFile::PeekPending(std::size_t count, std::vector<std::string>& addresses)
{
    addresses.clear();
    if (!m_pFile)
        return;
    ReadAhead(count);
    for (std::size_t i = 0; i < count && i < m_ahead.size(); ++i)
        addresses.push_back(m_ahead[i].address);
}

bool RecipientFile::MarkStatus(char status)
{
    if (!m_bHaveLine)
        return false;
    m_bHaveLine = false;
    return MarkStatusAt(LastLine(), status);
}

bool RecipientFile::MarkStatusAt(const LinePosition& line, char status)
{
    if (!m_pFile)
        return false;
    // The stream is unbuffered: the byte reaches the operating system with the write. The
    // reader positions the file again before its next block.
    std::FILE* file = m_pFile.get();
    if (!CStatusPieceReader::SeekFile(file, line.start) ||
        std::fputc(static_cast<unsigned char>(status), file) == EOF)
        return false;
    ++m_nUnsynced;
    const bool aged = m_sync.age != kNeverByAge && SyncClock::now() - m_synced >= m_sync.age;
    if (m_nUnsynced >= m_sync.marks || aged)
        return SyncMarks();
    return true;
}

bool RecipientFile::SyncMarks()
{
    // The marks overwrite bytes in place, so the file's size never changes: a data sync holds
    // them all.
    const bool synced = platform::SyncFileData(m_pFile.get());
    ++m_nSyncs;
    m_nUnsynced = 0;
    m_synced = SyncClock::now();
    return synced;
}

bool RecipientFile::Close()
{
    const bool synced = !m_pFile || m_nUnsynced == 0 || SyncMarks();
    m_pReader.reset();
    m_pFile.reset();
    m_ahead.clear();
    m_bReadToEnd = false;
    m_bHaveLine = false;
    m_nUnsynced = 0;
    return synced;
}

void StatusFileText::Reserve(std::size_t lines)
{
    // "0 ", an address of a usual length, CR LF; a list of longer ones grows past it.
    constexpr std::size_t kUsualLineBytes = 32;
    if (m_sink)
        m_strText.reserve(kPieceBytes + kUsualLineBytes);
    else
        m_strText.reserve(lines * kUsualLineBytes);
}

void StatusFileText::Add(std::string_view address)
{
    const std::size_t start = m_strText.size();
    m_strText += kPending;
    m_strText += ' ';
    m_strText += base::TrimRight(address);
    for (std::size_t i = start + 2; i < m_strText.size(); ++i)
        if (m_strText[i] == '\r' || m_strText[i] == '\n')
            m_strText[i] = ' ';
    m_strText += kLineEnd;
    ++m_nLines;
    if (m_sink && m_strText.size() >= kPieceBytes)
    {
        // After a refusal nothing more is handed on: the text can no longer be whole.
        m_bFailed = m_bFailed || !m_sink(m_strText);
        m_strText.clear();
    }
}

bool WriteStatusFile(const std::string& path, const StatusFileText& text, std::string& error)
{
    constexpr const char* kNotWhole = "the status file's text was handed on in pieces";
    if (text.IsHandedOn())
    {
        error = kNotWhole;
        return false;
    }
    return platform::ReplaceFileAtomically(path, text.Text(), error);
}

bool WriteStatusFile(const std::string& path, const std::vector<std::string>& addresses,
                     std::string& error)
{
    StatusFileText text;
    for (const std::string& address : addresses)
        text.Add(address);
    return WriteStatusFile(path, text, error);
}

bool CountStatusFile(const std::string& path, int& recipients, int& delivered)
{
    std::string error;
    return CountStatusFile(path, recipients, delivered, error);
}

bool CountStatusFile(const std::string& path, int& recipients, int& delivered, std::string& error)
{
    StatusFileCount count;
    const bool counted = CountStatusFile(path, count, error);
    recipients = count.recipients;
    delivered = count.delivered;
    return counted;
}

bool CountStatusFile(const std::string& path, StatusFileCount& count, std::string& error)
{
    count = {};
    const platform::FilePtr file =
        platform::OpenRegularFile(path, platform::FileAccess::Read, error);
    if (!file)
        return false;
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    CStatusPieceReader reader(file.get());
    CStatusPieceReader::Piece piece;
    bool pendingSeen = false;
    while (reader.Next(piece))
    {
        ++count.recipients;
        if (piece.bytes.front() == kDelivered)
            ++count.delivered;
        if (!pendingSeen && !PendingAddressOf(piece.bytes).empty())
        {
            pendingSeen = true;
            count.firstPending = piece.start;
        }
        if (!pendingSeen)
            count.firstPending = piece.end;
        if (piece.atEnd)
            break;
    }
    if (reader.Failed())
    {
        error = kReadError;
        return false;
    }
    return true;
}

std::vector<std::string> PendingAddressesOf(std::string_view text)
{
    CStatusPieceReader reader(text);
    return PendingAddressesFrom(reader);
}

bool ReadPendingAddresses(const std::string& path, std::vector<std::string>& addresses,
                          bool& missing, std::string& error)
{
    addresses.clear();
    platform::FileStatus status;
    missing = !platform::GetFileStatus(path, status);
    const platform::FilePtr file =
        platform::OpenRegularFile(path, platform::FileAccess::Read, error);
    if (!file)
        return false;
    missing = false;
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    CStatusPieceReader reader(file.get());
    addresses = PendingAddressesFrom(reader);
    if (reader.Failed())
    {
        error = kReadError;
        return false;
    }
    return true;
}

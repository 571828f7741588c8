#include "recipients/RecipientFile.h"

#include "base/TextPieces.h"
#include "platform/FileUpdate.h"
#include "platform/Files.h"

namespace
{
// The read buffer of 260 bytes: 259 bytes a piece. An address of up to 255 characters
// (the member table's column) fits in one piece with status, separator and line end.
constexpr size_t kMaxStatusPiece = 259;
constexpr char kPending = '0';
constexpr char kDelivered = '1';
constexpr const char* kLineEnd = "\r\n";

// The address of a pending piece (status '0', the rest trimmed and not empty); empty for a
// piece that is not a pending line.
std::string_view PendingAddressOf(const std::string& piece)
{
    if (piece.empty() || piece.front() != kPending)
        return {};
    return base::Trim(std::string_view(piece).substr(1));
}

// Every pending address of the pieces the source gives, in order.
template <class Source> std::vector<std::string> PendingAddressesFrom(Source& source)
{
    std::vector<std::string> addresses;
    std::string piece;
    bool atEnd = false;
    while (!atEnd && base::ReadTextPiece(source, kMaxStatusPiece, piece, atEnd))
    {
        const std::string_view address = PendingAddressOf(piece);
        if (!address.empty())
            addresses.emplace_back(address);
    }
    return addresses;
}
} // namespace

bool RecipientFile::Open(const std::string& path)
{
    Close();
    m_strError.clear();
    // Binary: the marks land at exact byte positions, and CR LF is handled by the reader.
    m_pFile = platform::OpenRegularFile(path, platform::FileAccess::Update, m_strError);
    // As if the last sync were long past: the first mark of a walk is synced at once.
    m_synced = SyncClock::now();
    if (m_sync.age != kNeverByAge)
        m_synced -= m_sync.age;
    return m_pFile != nullptr;
}

bool RecipientFile::NextPending(std::string& address)
{
    address.clear();
    if (!m_pFile)
        return false;
    base::StreamByteSource source{m_pFile.get()};
    std::string piece;
    for (;;)
    {
        std::fgetpos(m_pFile.get(), &m_lineStart);
        const bool read = base::ReadTextPiece(source, kMaxStatusPiece, piece, m_bAtEnd);
        std::fgetpos(m_pFile.get(), &m_nextLine);
        const std::string_view rest = read ? PendingAddressOf(piece) : std::string_view();
        if (!rest.empty())
        {
            address = rest;
            m_bHaveLine = true;
            return true;
        }
        // Tested only after the line: a pending last line without line end still counts.
        if (m_bAtEnd)
        {
            m_bHaveLine = false;
            return false;
        }
    }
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
    std::FILE* file = m_pFile.get();
    const bool written = std::fsetpos(file, &line.start) == 0 &&
                         std::fputc(static_cast<unsigned char>(status), file) != EOF &&
                         std::fflush(file) == 0;
    // Back to where the walk stood, which also separates the write from the next read, as
    // update streams need.
    const bool back = std::fsetpos(file, &m_nextLine) == 0;
    if (!written || !back)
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
    m_pFile.reset();
    m_bHaveLine = false;
    m_bAtEnd = false;
    m_nUnsynced = 0;
    return synced;
}

void StatusFileText::Reserve(std::size_t lines)
{
    // "0 ", an address of a usual length, CR LF; a list of longer ones grows past it.
    constexpr std::size_t kUsualLineBytes = 32;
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
}

bool WriteStatusFile(const std::string& path, const StatusFileText& text, std::string& error)
{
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
    recipients = 0;
    delivered = 0;
    const platform::FilePtr file =
        platform::OpenRegularFile(path, platform::FileAccess::Read, error);
    if (!file)
        return false;
    base::StreamByteSource source{file.get()};
    std::string piece;
    bool atEnd = false;
    while (!atEnd && base::ReadTextPiece(source, kMaxStatusPiece, piece, atEnd))
    {
        ++recipients;
        if (piece.front() == kDelivered)
            ++delivered;
    }
    return true;
}

std::vector<std::string> PendingAddressesOf(std::string_view text)
{
    base::StringByteSource source{text};
    return PendingAddressesFrom(source);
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
    base::StreamByteSource source{file.get()};
    addresses = PendingAddressesFrom(source);
    if (std::ferror(file.get()) != 0)
    {
        error = "read error";
        return false;
    }
    return true;
}

#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegularFile.h"

#include "recipients/CStatusPieceReader.h"

// The walk over a job's recipient status file "<JOBID>.db": one line per recipient, a
// status character ('0' pending, '1' delivered), a separator and the address. Lines are
// read in pieces of at most 259 bytes; every piece is a line of its own. A delivery is
// marked by overwriting the status character in place. The file is read in blocks (see
// CStatusPieceReader) and every line's place is known from the reading itself.
class RecipientFile
{
public:
    // When the marks are forced to the disk. A mark reaches the operating system at once (a
    // crash or kill of the program loses none); a power cut loses what was not synced, and the
    // members marked since the last sync get a second copy from the restarted job. So the marks
    // are synced in groups: once `marks` of them are waiting, at once for a mark that comes
    // `age` or longer after the previous sync or is the first of the walk (so a run slower than
    // one mark per `age` syncs every mark, where it costs next to nothing), and when the file
    // is closed.
    struct MarkSync
    {
        size_t marks;
        std::chrono::milliseconds age;
    };
    // An age that never comes: marks are then synced by their count and at the close only.
    static constexpr std::chrono::milliseconds kNeverByAge = std::chrono::milliseconds::max();
    // Measured by bench_status_sync on the reference machine's ext4 disk: a data sync costs
    // 0.2 ms on a quiet disk and 1 to 3 ms on a busy one, as much as a whole recipient (about
    // 0.26 ms) or more, so a sync per mark would halve the sending rate at best; one per 64
    // marks adds about 2 us a mark (50 us on a very busy disk) and bounds a power cut's second
    // copies at 64 members. One second makes every mark of a run slower than one message a
    // second durable at once.
    static constexpr MarkSync kMarkSync{64, std::chrono::milliseconds(1000)};

    explicit RecipientFile(MarkSync sync = kMarkSync) : m_sync(sync) {}
    RecipientFile(const RecipientFile&) = delete;
    RecipientFile& operator=(const RecipientFile&) = delete;
    ~RecipientFile() { Close(); }

    // Opens the existing file for reading and updating, at its start, or at `from`: where a
    // count of the same file found its first pending line (see StatusFileCount), so that a
    // resumed job does not read its delivered lines twice. False when it cannot be opened or
    // is not a regular file (a symbolic link in its place is refused), with the reason in
    // LastError().
    bool Open(const std::string& path, std::uint64_t from = 0);

    // The next pending line's address (the rest of the line, trimmed; never empty).
    // False at the end of the file.
    bool NextPending(std::string& address);
    // The addresses of the next `count` pending lines (fewer at the end of the file), for a
    // look-up ahead of their turn; the walk still returns them in their turn.
    void PeekPending(std::size_t count, std::vector<std::string>& addresses);
    // Where a line returned by NextPending starts, so that it can be marked after later lines
    // were returned (several connections deliver the walk's lines in parallel).
    struct LinePosition
    {
        std::uint64_t start = 0; // the byte offset of its status character
    };
    // The line NextPending returned last.
    LinePosition LastLine() const { return {m_lineStart}; }

    // Overwrites the status character of the line last returned by NextPending and
    // hands the byte to the operating system at once, so a crash right after a delivery
    // does not send that recipient again; syncs the marks to the disk as MarkSync says.
    // The walk goes on with the following line. False when no line has been returned or
    // the write or its sync failed.
    bool MarkStatus(char status);
    // The same for any line this walk returned (see LastLine); the walk stays where it was.
    bool MarkStatusAt(const LinePosition& line, char status);

    // Syncs the marks still waiting and closes the file. False when that sync failed.
    bool Close();

    bool IsOpen() const { return m_pFile != nullptr; }

    // Data syncs done since construction (each covers every mark before it).
    size_t SyncCount() const { return m_nSyncs; }

    const std::string& LastError() const { return m_strError; }

private:
    using SyncClock = std::chrono::steady_clock;

    // A pending line read ahead of its turn.
    struct Pending
    {
        std::string address;
        std::uint64_t start = 0;
    };

    // Reads on until `count` pending lines are in hand or the file ends.
    void ReadAhead(std::size_t count);
    bool SyncMarks();

    MarkSync m_sync;
    platform::FilePtr m_pFile;
    std::unique_ptr<CStatusPieceReader> m_pReader;
    std::deque<Pending> m_ahead;   // pending lines read, not yet returned
    bool m_bReadToEnd = false;     // the reading has reached the end of the file
    std::uint64_t m_lineStart = 0; // start of the piece returned last
    bool m_bHaveLine = false;
    size_t m_nUnsynced = 0;         // marks written since the last sync
    size_t m_nSyncs = 0;            // syncs done
    SyncClock::time_point m_synced; // time of the last sync
    std::string m_strError;
};

// The contents of a new status file, made line by line while the pending members are read:
// one "0 <address>" line per address, CR LF line ends, trailing white space of each address
// removed (CR and LF inside an address become blanks, so one address is always one line).
// Kept whole, or handed on in pieces as it grows (to the file being written), so that a list
// of a million members never has its whole text in memory.
class StatusFileText
{
public:
    // Takes the text's pieces in their order; false when a piece could not be taken.
    using PieceSink = std::function<bool(std::string_view piece)>;
    // What is held before it is handed on: a block of the file being written.
    static constexpr std::size_t kPieceBytes = 64 * 1024;

    // The whole text is kept (see Text).
    StatusFileText() = default;
    // Every kPieceBytes of text go to `sink` as they are made; what is left at the end is
    // Text(), for the sink's owner to write last.
    explicit StatusFileText(PieceSink sink) : m_sink(std::move(sink)) {}

    void Add(std::string_view address);
    // Makes room for about `lines` lines at once, so that a long list is not copied again
    // each time the text outgrows its room while the members are read. Nothing when the text
    // is handed on in pieces.
    void Reserve(std::size_t lines);
    // The number of lines (recipients) so far.
    std::size_t Count() const { return m_nLines; }
    bool IsEmpty() const { return m_nLines == 0; }
    // The whole text, or when it is handed on in pieces what has not been handed on yet.
    const std::string& Text() const { return m_strText; }
    bool IsHandedOn() const { return static_cast<bool>(m_sink); }
    // The sink refused a piece: the text is not whole.
    bool Failed() const { return m_bFailed; }

private:
    PieceSink m_sink;
    std::string m_strText;
    std::size_t m_nLines = 0;
    bool m_bFailed = false;
};

// Creates (or replaces) the status file with the text, atomically and synced. False with the
// reason in `error`.
bool WriteStatusFile(const std::string& path, const StatusFileText& text, std::string& error);
// The same with the lines of the addresses.
bool WriteStatusFile(const std::string& path, const std::vector<std::string>& addresses,
                     std::string& error);

// What a count of a status file found.
struct StatusFileCount
{
    int recipients = 0; // pieces read
    int delivered = 0;  // pieces starting with '1'
    // Where the walk finds its first pending line: every line before it is not pending (the
    // end of the file when none is).
    std::uint64_t firstPending = 0;
};

// Counts an existing status file as the send run does: every piece read is a recipient,
// every piece starting with '1' a delivered one. False when it cannot be opened or is not a
// regular file (a symbolic link in its place is refused), or cannot be read to its end, with
// the reason in `error`.
bool CountStatusFile(const std::string& path, StatusFileCount& count, std::string& error);
bool CountStatusFile(const std::string& path, int& recipients, int& delivered, std::string& error);
bool CountStatusFile(const std::string& path, int& recipients, int& delivered);

// The addresses a walk of the status text returns as pending (see RecipientFile::NextPending),
// in their order: what a pass over a file of that text would send to.
std::vector<std::string> PendingAddressesOf(std::string_view text);
// The same for the status file at `path`, opened for reading only (a symbolic link in its place
// is refused). False with the reason in `error`; `missing` tells a file that is not there.
bool ReadPendingAddresses(const std::string& path, std::vector<std::string>& addresses,
                          bool& missing, std::string& error);

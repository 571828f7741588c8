#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The walk over a job's recipient status file "<JOBID>.db": one line per recipient, a
// status character ('0' pending, '1' delivered), a separator and the address. Lines are
// read in pieces of at most 259 bytes; every piece is a line of its own. A delivery is
// marked by overwriting the status character in place.
class RecipientFile
{
public:
    // Opens the existing file for reading and updating, at its start. False when it
    // cannot be opened.
    bool Open(const std::string& path);

    // The next pending line's address (the rest of the line, trimmed; never empty).
    // False at the end of the file.
    bool NextPending(std::string& address);

    // Overwrites the status character of the line last returned by NextPending and
    // hands the byte to the operating system at once, so a crash right after a delivery
    // does not send that recipient again. The walk goes on with the following line.
    // False when no line has been returned or the write failed.
    bool MarkStatus(char status);

    void Close();

    bool IsOpen() const { return m_pFile != nullptr; }

private:
    struct CloseFile
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::unique_ptr<std::FILE, CloseFile> m_pFile;
    std::fpos_t m_lineStart{}; // start of the piece returned last
    std::fpos_t m_nextLine{};  // just after it
    bool m_bHaveLine = false;
    bool m_bAtEnd = false;
};

// Creates (or replaces) the status file with one "0 <address>" line per address, CR LF
// line ends, trailing white space of each address removed (CR and LF inside an address
// become blanks, so one address is always one line). The file is replaced atomically.
// False with the reason in `error`.
bool WriteStatusFile(const std::string& path, const std::vector<std::string>& addresses,
                     std::string& error);

// Counts an existing status file as the send run does: every piece read is a recipient,
// every piece starting with '1' a delivered one. False when it cannot be opened.
bool CountStatusFile(const std::string& path, int& recipients, int& delivered);

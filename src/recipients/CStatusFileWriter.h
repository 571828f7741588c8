#pragma once

#include <string>
#include <string_view>

#include "platform/RegularFile.h"

// Writes a new status file while its text is made (see StatusFileText): the pieces go to a
// file of their own beside it, "<path>.new", which takes the status file's place once it is
// whole and on the disk. Until then the status file is as it was, and a piece that cannot be
// written leaves it so. Only a job that has not been counted yet gets a new status file, so
// a crash at any moment leaves a job that builds it again: the place is taken by removing
// what is there and moving the new file in, each step on the disk before the next.
class CStatusFileWriter
{
public:
    explicit CStatusFileWriter(std::string path);
    // A new file not put in place is removed.
    ~CStatusFileWriter();
    CStatusFileWriter(const CStatusFileWriter&) = delete;
    CStatusFileWriter& operator=(const CStatusFileWriter&) = delete;

    // Writes the next piece. False with Error() when it, or a piece before it, could not be
    // written.
    bool Write(std::string_view piece);
    // Writes the last piece, syncs the new file and puts it in the status file's place. False
    // with the reason in `error`; the status file is then as it was, or missing.
    bool Finish(std::string_view last, std::string& error);

    const std::string& Error() const { return m_strError; }

private:
    bool Fail(const char* step, const std::string& path);
    void Discard();

    std::string m_strPath;
    std::string m_strNewPath;
    platform::FilePtr m_pFile;
    bool m_bStarted = false; // the new file was created
    std::string m_strError;
};

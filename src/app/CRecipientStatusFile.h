#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/IStatusFile.h"
#include "app/IUpcomingMembers.h"
#include "platform/Files.h"
#include "recipients/CStatusFileWriter.h"
#include "recipients/RecipientFile.h"

// The job's status file "<JOBID>.db" in the outbox, walked with RecipientFile. A new file is
// written as its lines are made; a count remembers where the first pending line is, so that
// the walk that follows it starts there; the walk's next lines can be read ahead of their
// turn for the member table. The walk and its marks may be asked for from several threads.
class CRecipientStatusFile : public IStatusFile, public IUpcomingMembers
{
public:
    explicit CRecipientStatusFile(std::string path) : m_strPath(std::move(path)) {}

    const std::string& Path() const override { return m_strPath; }
    // Its lines go to the new file as they come (one new text at a time), and Write puts it
    // in place.
    StatusFileText NewText() override;
    bool Write(const StatusFileText& text, std::string& error) override;
    bool Count(int& recipients, int& delivered, bool& missing, std::string& error) override;
    bool Open(std::string& error) override;
    bool NextPending(PendingLine& pending) override;
    bool MarkDelivered(const PendingLine& pending, std::string& error) override;
    bool Close(std::string& error) override;

    void Upcoming(std::size_t count, std::vector<std::string>& addresses) override;

private:
    std::string m_strPath;
    std::unique_ptr<CStatusFileWriter> m_pWriter; // the new file of NewText's text

    // Where the last count found the first pending line, for the walk opened after it while
    // the file is unchanged.
    bool m_bWalkStartKnown = false;
    std::uint64_t m_nWalkStart = 0;
    platform::FileStamp m_walkStartStamp;

    std::mutex m_mutex; // the walk, its marks and the lines below
    RecipientFile m_file;
    // The lines handed out by the walk and not marked yet, by their number.
    std::map<std::uint64_t, RecipientFile::LinePosition> m_handedOut;
    std::uint64_t m_nLinesHandedOut = 0;
};

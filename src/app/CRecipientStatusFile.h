#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/IStatusFile.h"
#include "recipients/RecipientFile.h"

// The job's status file "<JOBID>.db" in the outbox, walked with RecipientFile.
class CRecipientStatusFile : public IStatusFile
{
public:
    explicit CRecipientStatusFile(std::string path) : m_strPath(std::move(path)) {}

    const std::string& Path() const override { return m_strPath; }
    bool Write(const StatusFileText& text, std::string& error) override;
    bool Count(int& recipients, int& delivered, bool& missing, std::string& error) override;
    bool Open(std::string& error) override;
    bool NextPending(PendingLine& pending) override;
    bool MarkDelivered(const PendingLine& pending, std::string& error) override;
    bool Close(std::string& error) override;

private:
    std::string m_strPath;
    RecipientFile m_file;
    // The lines handed out by the walk and not marked yet, by their number.
    std::map<std::uint64_t, RecipientFile::LinePosition> m_handedOut;
    std::uint64_t m_nLinesHandedOut = 0;
};

#include "parlendo/CJobRecord.h"

#include <algorithm>
#include <vector>

#include "platform/CLockFile.h"
#include "platform/Files.h"

#include "config/DailyLedgerLines.h"
#include "config/DataPaths.h"
#include "content/MessageContent.h"
#include "recipients/RecipientFile.h"

void CJobRecord::Load(const std::string& dataDir, const ListRegistry& lists, Folder folder,
                      const std::string& jobId, std::int64_t now)
{
    *this = CJobRecord();
    m_strJobId = jobId;
    m_folder = folder;
    const auto path = [&](const char* ext)
    {
        return folder == Folder::Outbox ? datapaths::OutboxFile(dataDir, jobId, ext)
                                        : datapaths::SentFile(dataDir, jobId, ext);
    };
    m_strJobPath = path(datapaths::kJobExt);
    m_strMessagePath = path(datapaths::kMessageExt);
    m_strStatusPath = path(datapaths::kStatusExt);
    m_strOutboxJobPath = datapaths::OutboxFile(dataDir, jobId, datapaths::kJobExt);
    platform::FileStatus status;
    if (platform::GetFileStatus(path(datapaths::kFailedExt), status))
        m_strFailuresPath = path(datapaths::kFailedExt);

    m_job.Load(m_strJobPath);

    MessageContent message;
    m_bMessage = message.Load(m_strMessagePath);
    m_strSubject = message.subject;
    m_strMessageError = message.GetError();

    if (const ListInfo* list = lists.Find(m_job.m_strListId))
    {
        m_bList = true;
        m_strListName = list->m_strName;
        m_strListFile = list->m_strFilePath;
        m_nMaxPerDay = list->m_nSmtpMaxPerDay;
    }

    ReadStatusFile();
    Judge(dataDir, now);
}

void CJobRecord::ReadStatusFile()
{
    platform::FileStatus status;
    if (!platform::GetFileStatus(m_strStatusPath, status))
        return;
    // What a run counts when it starts again, and whom it would send to.
    std::vector<std::string> pending;
    bool missing = false;
    if (!CountStatusFile(m_strStatusPath, m_nStatusLines, m_nDelivered, m_strStatusError) ||
        !ReadPendingAddresses(m_strStatusPath, pending, missing, m_strStatusError))
    {
        m_nStatusLines = 0;
        m_nDelivered = 0;
        return;
    }
    m_bStatusFile = true;
    m_nPending = static_cast<int>(pending.size());
}

void CJobRecord::ReadLedger(const std::string& dataDir, std::int64_t now)
{
    // A missing ledger is a day without messages, as a run finds it.
    std::string text;
    if (!platform::ReadWholeFile(datapaths::LedgerFile(dataDir, m_strListFile), text))
        return;
    ledgerlines::Reading reading;
    ledgerlines::Read(now, text, false, reading);
    std::sort(reading.kept.begin(), reading.kept.end());
    m_nDayCount = ledgerlines::CountWithinDay(reading.kept, now);
    const auto cap = static_cast<std::size_t>(m_nMaxPerDay);
    if (m_nDayCount >= cap)
        m_nDayFreesAt = ledgerlines::FreesAt(reading.kept, now, cap, 0);
}

void CJobRecord::Judge(const std::string& dataDir, std::int64_t now)
{
    if (m_folder == Folder::Sent)
    {
        m_state = State::Filed;
        return;
    }
    // The lock is send's own, taken by every run of the job whatever path it was started by.
    const platform::CLockFile::Look look =
        platform::CLockFile::Peek(datapaths::OutboxFile(dataDir, m_strJobId, datapaths::kLockExt),
                                  m_strLockHolder, m_strLockError);
    if (look == platform::CLockFile::Look::Held)
    {
        m_state = State::BeingSent;
        return;
    }
    // RECIPIENTS 0: the next run counts the members from the member table.
    if (m_job.m_nRecipients == 0)
    {
        m_state = State::Waiting;
        return;
    }
    if (!m_bStatusFile)
    {
        m_state = State::StatusLost;
        return;
    }
    if (m_nPending == 0)
    {
        m_state = State::NotFiled;
        return;
    }
    // The engine keeps no mark of a pause in the job: a job with members pending is held by
    // the cap when its list's day is full now, whatever ended its last run.
    if (m_bList && m_nMaxPerDay > 0)
        ReadLedger(dataDir, now);
    m_state = m_nMaxPerDay > 0 && m_nDayCount >= static_cast<std::size_t>(m_nMaxPerDay)
                  ? State::Paused
                  : State::Stopped;
}

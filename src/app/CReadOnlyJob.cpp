#include "app/CReadOnlyJob.h"

#include <utility>

#include "app/ExitCode.h"
#include "app/LogText.h"
#include "config/DataPaths.h"
#include "config/JobPaths.h"
#include "config/SuiteSettings.h"
#include "recipients/RecipientFile.h"

namespace
{

// Start-up texts, as a run shows them.
constexpr const char* kNoListDirectory = "ERROR 1000-221";
constexpr const char* kNoJobPath = "ERROR 1000-222";
constexpr const char* kMessageUnusable =
    "The message file could not be used (%s); the job is left as it is.";
constexpr const char* kNoList = "No list has LISTID \"%s\"; the job is left as it is.";
constexpr const char* kStatusFileLost =
    "The status file %s %s, although the job was counted before (%d recipients): the members "
    "still pending cannot be told.";
constexpr const char* kStatusFileMissing = "is missing";
constexpr const char* kStatusFileUnreadable = "cannot be read (%s)";
constexpr const char* kMemberQueryError = "Could not read the members of table %s: %s";

} // namespace

bool CReadOnlyJob::Load(const std::string& iniPath, const std::optional<std::string>& jobPath)
{
    SuiteSettings settings;
    std::string error;
    LoadSuiteSettings(iniPath, settings, error); // missing settings surface later, as paths
    m_strDataDir = settings.m_strDataDir;
    m_strDbLink = settings.m_strDbLink;

    if (!m_lists.Load(datapaths::ListsDir(m_strDataDir)))
        return Fail(kExitStartup, kNoListDirectory);
    if (!jobPath)
        return Fail(kExitStartup, kNoJobPath);
    if (!jobPath->empty() && !CheckJobFile(*jobPath, error))
        return Fail(kExitStartup, error);
    m_job.Load(*jobPath);
    if (!CheckJobId(m_job.m_strJobId, error))
        return Fail(kExitStartup, error);
    if (!m_message.Load(
            datapaths::OutboxFile(m_strDataDir, m_job.m_strJobId, datapaths::kMessageExt)))
        return Fail(kExitMessage, FormatText(kMessageUnusable, m_message.GetError().c_str()));
    m_pList = m_lists.Find(m_job.m_strListId);
    if (m_pList == nullptr)
        return Fail(kExitStartup, FormatText(kNoList, m_job.m_strListId.c_str()));
    if (!m_pList->m_invalidSettings.empty())
    {
        std::string text;
        for (const std::string& line : m_pList->m_invalidSettings)
            text += (text.empty() ? "" : "\n") + line;
        return Fail(kExitStartup, text);
    }
    return true;
}

std::string CReadOnlyJob::StatusFilePath() const
{
    return datapaths::OutboxFile(m_strDataDir, m_job.m_strJobId, datapaths::kStatusExt);
}

bool CReadOnlyJob::PendingAddresses(IMemberTable& members, std::vector<std::string>& addresses)
{
    addresses.clear();
    std::string error;
    if (m_job.m_nRecipients != 0)
    {
        // Counted before: the status file says who is still pending, as it does for a run.
        bool missing = false;
        if (ReadPendingAddresses(StatusFilePath(), addresses, missing, error))
            return true;
        const std::string state = missing ? std::string(kStatusFileMissing)
                                          : FormatText(kStatusFileUnreadable, error.c_str());
        return Fail(kExitStatusLost, FormatText(kStatusFileLost, StatusFilePath().c_str(),
                                                state.c_str(), m_job.m_nRecipients));
    }

    // A first run builds the status file from the selection and then walks the file: the
    // same lines, read back the same way, give the same addresses in the same order.
    StatusFileText text;
    PendingMemberHandlers handlers;
    handlers.member = [&text](const std::string& address)
    {
        text.Add(address);
        return true;
    };
    if (!members.ReadPending(handlers, error))
        return Fail(kExitDataSource,
                    FormatText(kMemberQueryError, m_pList->m_strTable.c_str(), error.c_str()));
    addresses = PendingAddressesOf(text.Text());
    return true;
}

bool CReadOnlyJob::Fail(int exitCode, std::string error)
{
    m_nExitCode = exitCode;
    m_strError = std::move(error);
    return false;
}

/*
 * Registers the job subcommands and carries them out. Parsing the command line only stores an
 * action; when that action runs, it loads the settings, works on the outbox and sent folders under
 * the data directory, and returns an exit code. Listing and showing build job records and hand
 * them to the report functions for their text, while resuming leaves the work to ResumeFiledJob
 * and reports its result.
 */
#include "parlendo/JobCommands.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/Directory.h"
#include "platform/Files.h"

#include "config/DataPaths.h"
#include "config/DayText.h"
#include "config/JobPaths.h"
#include "config/ListRegistry.h"

#include "parlendo/CJobRecord.h"
#include "parlendo/CToolContext.h"
#include "parlendo/JobFolders.h"
#include "parlendo/JobReport.h"
#include "parlendo/JobResume.h"
#include "parlendo/ToolExit.h"
#include "parlendo/ToolText.h"

namespace
{

constexpr const char* kNoJobs = "No jobs in %s or %s.";
constexpr const char* kNotAJobId = "\"%s\" is not a JOBID: a JOBID is a plain file name";
constexpr const char* kNoSuchJob = "no such job: %s (neither %s nor %s)";
constexpr const char* kResumed =
    "Job %s is back in the outbox with %s pending. To go on with them: %s";

// The lists as send finds them. The registry enters the list folder to read it; parlendo goes
// back to where it was, so that nothing else it does depends on the lists.
void LoadLists(const std::string& dataDir, ListRegistry& lists)
{
    // Must be read before the lists are loaded, since loading moves the process to another folder.
    // An empty result means the place is unknown, and there is then no going back.
    const std::string here = platform::CurrentDirectory();
    lists.Load(datapaths::ListsDir(dataDir));
    if (!here.empty())
        platform::ChangeDirectory(here);
}

// Pairs a folder's path with its kind, which a job record needs to know when it is loaded.
struct JobFolder
{
    CJobRecord::Folder folder;
    std::string path;
};

// The outbox comes first, and this order is also the order of the output in both the table and the
// details.
std::vector<JobFolder> Folders(const std::string& dataDir)
{
    return {{CJobRecord::Folder::Outbox, datapaths::OutboxDir(dataDir)},
            {CJobRecord::Folder::Sent, datapaths::SentDir(dataDir)}};
}

int ListJobs(CToolContext& context)
{
    if (!context.LoadSettings())
        return kToolSettings;
    const std::string& dataDir = context.Settings().m_strDataDir;
    ListRegistry lists;
    LoadLists(dataDir, lists);
    // Taken once, so that all records are judged against the same moment however long the loading
    // takes.
    const std::int64_t now = daytext::SecondsSince1970();

    std::vector<CJobRecord> records;
    // Turns false when a folder cannot be read. The other folder is still listed, but the exit
    // code then says that the table may lack jobs.
    bool complete = true;
    for (const JobFolder& folder : Folders(dataDir))
    {
        std::vector<std::string> ids;
        std::string error;
        if (!jobfolders::ListJobIds(folder.path, ids, error))
        {
            context.Complain(error);
            complete = false;
            continue;
        }
        // The record is made inside the vector and filled there. Ids are in job order within a
        // folder, so the table shows the outbox's jobs and then the sent ones, not one merged
        // order.
        for (const std::string& id : ids)
            records.emplace_back().Load(dataDir, lists, folder.folder, id, now);
    }
    // "No jobs" is said only when both folders were read; after a failure an empty result proves
    // nothing, and the complaint has to do.
    if (records.empty() && complete)
        context.Say(
            FormatToolText(kNoJobs, {datapaths::OutboxDir(dataDir), datapaths::SentDir(dataDir)}));
    else if (!records.empty())
        for (const std::string& line : jobreport::JobTable(records))
            context.Say(line);
    return complete ? kToolOk : kToolSettings;
}

int ShowJob(CToolContext& context, const std::string& jobId)
{
    std::string error;
    // Checked before the id becomes part of a path, and before the settings are read, so a
    // malformed id is a usage error even when the settings are broken too.
    if (!CheckJobId(jobId, error))
    {
        context.Complain(FormatToolText(kNotAJobId, {jobId}));
        return kToolUsage;
    }
    if (!context.LoadSettings())
        return kToolSettings;
    const std::string& dataDir = context.Settings().m_strDataDir;
    ListRegistry lists;
    LoadLists(dataDir, lists);
    const std::int64_t now = daytext::SecondsSince1970();

    // A JOBID may be in both folders: a job filed while a newer one of its name waits.
    bool found = false;
    for (const JobFolder& folder : Folders(dataDir))
    {
        platform::FileStatus status;
        const std::string path =
            folder.path + platform::kPathSeparator + jobId + datapaths::kJobExt;
        // No job file here, or a folder of that name: try the next place.
        if (!platform::GetFileStatus(path, status) || status.isDirectory)
            continue;
        // A blank line parts the two reports when both folders have the job.
        if (found)
            context.Say("");
        CJobRecord record;
        record.Load(dataDir, lists, folder.folder, jobId, now);
        for (const std::string& line : jobreport::JobDetails(record, context.SettingsPath()))
            context.Say(line);
        found = true;
    }
    if (found)
        return kToolOk;
    // Names both full paths that were tried, so that a wrong data directory shows at once.
    context.Complain(FormatToolText(
        kNoSuchJob, {jobId, datapaths::OutboxFile(dataDir, jobId, datapaths::kJobExt),
                     datapaths::SentFile(dataDir, jobId, datapaths::kJobExt)}));
    return kToolNotFound;
}

int ResumeJob(CToolContext& context, const std::string& jobId)
{
    if (!context.LoadSettings())
        return kToolSettings;
    const std::string& dataDir = context.Settings().m_strDataDir;
    int pending = 0;
    int exitCode = kToolOk;
    std::string error;
    // On failure the call supplies both the text and the exit code, which are passed on unchanged.
    if (!ResumeFiledJob(dataDir, jobId, pending, exitCode, error))
    {
        context.Complain(error);
        return exitCode;
    }
    // 1 gives "1 member"; 0 and 5 give "0 members" and "5 members".
    const std::string members = std::to_string(pending) + (pending == 1 ? " member" : " members");
    context.Say(FormatToolText(
        kResumed,
        {jobId, members,
         jobreport::SendCommand(context.SettingsPath(),
                                datapaths::OutboxFile(dataDir, jobId, datapaths::kJobExt))}));
    return kToolOk;
}

// A subcommand that takes one JOBID and runs `run` on it.
void AddJobIdCommand(CLI::App& parent, ToolAction& action, const char* name,
                     const char* description,
                     int (*run)(CToolContext& context, const std::string& jobId))
{
    // Shared because the parser writes the id after this function has returned, and the stored
    // action reads it later still.
    auto jobId = std::make_shared<std::string>();
    CLI::App* command = parent.add_subcommand(name, description);
    command->add_option("JOBID", *jobId, "The job's JOBID, the name of its files")->required();
    // Runs during parsing and only sets the action. The action variable is captured by reference,
    // so it must live until parsing is over.
    command->callback(
        [&action, jobId, run]
        { action = [jobId, run](CToolContext& context) { return run(context, *jobId); }; });
}

} // namespace

void AddJobCommands(CLI::App& parent, ToolAction& action)
{
    CLI::App* list = parent.add_subcommand(
        "list", "The jobs of the outbox and of sent: state, counts, list and subject");
    // Needs no shared state, as the command takes no arguments of its own.
    list->callback([&action] { action = ListJobs; });
    AddJobIdCommand(parent, action, "show",
                    "One job in full: state, files, dates, counts and the command to go on",
                    ShowJob);
    AddJobIdCommand(parent, action, "resume",
                    "Put a filed job with members still pending back into the outbox for send",
                    ResumeJob);
}

/*
 * Builds a new send job from command-line options. It first makes sure that send would pick the
 * given list, then reads all input and composes the message once as a trial, and only then claims
 * a job number and writes the files. Until the claim is kept at the end, every failure is reported
 * as having written nothing. The exit code tells settings, input and file problems apart.
 */
#include "parlendo/JobNewCommand.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Directory.h"
#include "platform/Files.h"
#include "platform/PathSeparator.h"

#include "config/DataPaths.h"
#include "config/DateTexts.h"
#include "config/JobInfo.h"
#include "config/ListRegistry.h"
#include "content/MessageFileText.h"

#include "parlendo/CJobClaim.h"
#include "parlendo/CListCharset.h"
#include "parlendo/CNewJobMessage.h"
#include "parlendo/CToolContext.h"
#include "parlendo/JobReport.h"
#include "parlendo/ToolExit.h"

namespace
{

constexpr const char* kDescription =
    "Writes a send job for the list: its message file and job file in the outbox, and copies "
    "of the files the message names (attachments, images of the HTML) in files/<JOBID>/. "
    "Prints the job file's path and the send command that sends it.";
constexpr const char* kNoBody = "the message has no body: give --html FILE, --text FILE or --eml "
                                "FILE";
constexpr const char* kNothingWritten = "; nothing was written";
constexpr const char* kWarning = "warning: ";
constexpr const char* kListExtension = ".list";

// What the parser fills in and the command later reads. An empty html, text or eml means that the
// option was not given; the subject has a flag of its own, because an empty subject can be meant.
struct JobNewOptions
{
    std::string listFile;
    std::string subject;
    bool subjectGiven = false;
    std::string html;
    std::string text;
    std::string eml;
    std::vector<std::string> attachments;
};

// Compares from the end and lowers only the letters A to Z of the text, so the suffix must be
// passed in lower case. "News.LIST" ends with ".list"; ".list" alone does not, as something must
// stand before the suffix.
bool EndsWithNoCase(const std::string& text, const std::string& suffix)
{
    return text.size() > suffix.size() &&
           std::equal(
               suffix.rbegin(), suffix.rend(), text.rbegin(),
               [](char s, char t)
               { return s == ((t >= 'A' && t <= 'Z') ? static_cast<char>(t - 'A' + 'a') : t); });
}

// send finds a job's list among the data directory's list files by its LISTID, the last file in
// byte order winning: the job is this list's only if that file is this one.
bool CheckListIsFound(const std::string& dataDir, const std::string& listFile, const ListInfo& list,
                      std::string& error)
{
    if (list.m_strListId.empty())
    {
        error = listFile + " has no LISTID in [LIST]; send finds a job's list by it";
        return false;
    }
    const std::string folder = datapaths::ListsDir(dataDir);
    std::vector<std::string> names;
    if (!platform::ListDirectory(folder, names))
    {
        error = "cannot read the list folder " + folder;
        return false;
    }
    // The directory may list names in any order, and the loop below relies on byte order: a later
    // match overwrites an earlier one. With a.list and b.list sharing a LISTID, b.list is the
    // winner.
    std::sort(names.begin(), names.end());
    std::string winner;
    for (const std::string& name : names)
    {
        if (!EndsWithNoCase(name, kListExtension))
            continue;
        const std::string path = folder + platform::kPathSeparator + name;
        ListInfo other;
        ReadListFile(path, other);
        if (other.m_strListId == list.m_strListId)
            winner = path;
    }
    // No file in the folder has this LISTID, so the given list file must lie elsewhere.
    if (winner.empty())
    {
        error = listFile + " is not in " + folder + ", where send looks for the job's list";
        return false;
    }
    // Compares the files and not the spelling of their paths, since listFile is as the user typed
    // it and winner is built from the folder.
    if (!platform::IsSameFile(winner, listFile))
    {
        error = "send would take " + winner + " for the job, not " + listFile +
                ": both have LISTID=" + list.m_strListId;
        return false;
    }
    return true;
}

int RunJobNew(CToolContext& context, const JobNewOptions& options)
{
    // 1. The settings, the list and its charset.
    if (!context.LoadSettings())
        return kToolSettings;
    const std::string& dataDir = context.Settings().m_strDataDir;
    ListInfo list;
    if (!context.LoadList(options.listFile, list))
        return kToolSettings;
    std::string error;
    CListCharset charset;
    // The charset is opened only if the list check passed, so error holds the reason of the first
    // failure.
    if (!CheckListIsFound(dataDir, options.listFile, list, error) ||
        !charset.Open(list.m_strCharset, error))
    {
        context.Complain(error);
        return kToolSettings;
    }

    // 2. Every input, read and checked before anything is written.
    CNewJobMessage message(list, charset);
    if (options.subjectGiven)
        message.SetSubject(options.subject);
    // Stays true only while each step succeeds. Once false, the later reads are skipped and error
    // keeps the first reason.
    bool read = true;
    if (options.html.empty() && options.text.empty() && options.eml.empty())
    {
        error = kNoBody;
        read = false;
    }
    if (read && !options.eml.empty())
        read = message.ReadSaved(options.eml, error);
    // Not an alternative to the text body below: with both options given, both bodies are read.
    if (read && !options.html.empty())
        read = message.ReadHtml(options.html, error);
    if (read && !options.text.empty())
        read = message.ReadText(options.text, error);
    for (const std::string& path : options.attachments)
        read = read && message.AddAttachment(path, error);
    // Prepare comes after all the parts have been read, and runs only if none of them failed.
    if (!read || !message.Prepare(error))
    {
        context.Complain(error + kNothingWritten);
        return kToolInput;
    }
    // The message file as it will be, with the number free now: what it refuses is refused
    // before a number is taken.
    std::string jobId;
    // Only a forecast: nothing is reserved here, and another command may take the number before
    // the claim below.
    if (!CJobClaim::NextFreeJobId(dataDir, jobId, error))
    {
        context.Complain(error + kNothingWritten);
        return kToolFiles;
    }
    std::string file;
    std::vector<std::string> warnings;
    if (!WriteMessageFile(message.Content(CJobClaim::FilesDirOf(dataDir, jobId)), list.m_strListId,
                          message.Sources(), file, warnings, error))
    {
        context.Complain(error + kNothingWritten);
        return kToolInput;
    }
    // Warnings do not stop the job. They are printed only now, when the trial has succeeded, so a
    // refused message shows just its error.
    for (const std::string& warning : message.Warnings())
        context.Complain(kWarning + warning);
    for (const std::string& warning : warnings)
        context.Complain(kWarning + warning);

    // 3. The number, the files, the message file, and last the job file.
    CJobClaim claim(dataDir);
    // From here on files are written. The number is claimed first, because the copied files go
    // into a folder named after it.
    if (!claim.Claim(error) || !message.WriteFiles(claim, error))
    {
        context.Complain(error + kNothingWritten);
        return kToolFiles;
    }
    // Collects the second run's warnings, which are not printed, as the first run has already
    // shown them.
    std::vector<std::string> again;
    // Composed again because the claimed number may differ from the forecast, and the content
    // depends on the job's files folder. If 12 was free before and 13 is claimed, the trial text
    // would point to the folder of 12.
    if (!WriteMessageFile(message.Content(claim.FilesDir()), list.m_strListId, message.Sources(),
                          file, again, error))
    {
        context.Complain(error + kNothingWritten);
        return kToolInput;
    }
    // Read once, so that the job's date and time belong to the same moment.
    const platform::LocalTime now = platform::LocalNow();
    JobInfo job;
    job.m_strDate = FormatDate(now);
    job.m_strFile = claim.JobId() + datapaths::kMessageExt;
    job.m_strJobId = claim.JobId();
    job.m_strListId = list.m_strListId;
    job.m_strTime = FormatTime(now);
    // The job file names the message file, so the message must be complete before the job file
    // appears.
    if (!claim.WriteMessage(file, error) || !claim.WriteJob(job, error))
    {
        context.Complain(error + kNothingWritten);
        return kToolFiles;
    }
    // Only now is the job final; each failure above returns without reaching this call.
    claim.Keep();
    // The path and the command go out as two separate lines, so a script can take the first one
    // alone.
    context.Say(claim.JobPath());
    context.Say(jobreport::SendCommand(context.SettingsPath(), claim.JobPath()));
    return kToolOk;
}

} // namespace

void AddJobNewCommand(CLI::App& parent, ToolAction& action)
{
    // Shared with the callback and the action, since both use the options after this function has
    // returned.
    auto options = std::make_shared<JobNewOptions>();
    CLI::App* command = parent.add_subcommand("new", kDescription);
    command->add_option("LISTFILE", options->listFile, "The list's file in the lists folder")
        ->required()
        ->type_name("LISTFILE");
    CLI::Option* subject =
        command
            ->add_option("--subject", options->subject,
                         "The subject ([NAME] and [EMAIL] are filled in per member); with "
                         "--eml, instead of the saved message's")
            ->type_name("TEXT");
    CLI::Option* html = command
                            ->add_option("--html", options->html,
                                         "The HTML body (UTF-8); images it names "
                                         "by relative paths go along inline")
                            ->type_name("FILE");
    CLI::Option* text = command->add_option("--text", options->text, "The plain-text body (UTF-8)")
                            ->type_name("FILE");
    // A saved message brings its own bodies, so the parser refuses it together with --html or
    // --text.
    command
        ->add_option("--eml", options->eml,
                     "A saved message (.eml): its subject, text, HTML, inline images and "
                     "attachments")
        ->type_name("FILE")
        ->excludes(html)
        ->excludes(text);
    // Each --attach takes exactly one file. Otherwise the option would go on taking words, and a
    // LISTFILE written after it would be read as an attachment.
    command->add_option("--attach", options->attachments, "A file to attach (repeatable)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    command->callback(
        [options, subject, &action]
        {
            // Known only once parsing is done, hence set here. Counting the option, not testing
            // its text, lets an empty --subject count as given.
            options->subjectGiven = subject->count() > 0;
            action = [options](CToolContext& context) { return RunJobNew(context, *options); };
        });
}

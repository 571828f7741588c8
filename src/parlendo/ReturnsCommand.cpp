/*
 * Runs the "returns" command, which applies lasting refusals from a list's job failure lists, then
 * the messages in its POP3 mailbox, to the members' table. AddReturnsCommand registers it, and Run
 * goes through Prepare, ReadJobFailures, ReadMailbox and Report in that order. State files are
 * loaded first and saved later, so that a message or failure list already handled is not applied
 * again. POP3 removes messages only at QUIT, so the state is written before Quit, and a failed
 * write abandons the session instead. Failures travel upward as exit codes.
 */
#include "parlendo/ReturnsCommand.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Files.h"

#include "config/DataPaths.h"
#include "config/JobInfo.h"
#include "transport/CPop3Connection.h"
#include "transport/MailSettings.h"

#include "parlendo/CReturnsRun.h"
#include "parlendo/CSoftBounces.h"
#include "parlendo/CStateFile.h"
#include "parlendo/CToolContext.h"
#include "parlendo/CToolLog.h"
#include "parlendo/JobFolders.h"
#include "parlendo/ListTable.h"
#include "parlendo/ReturnedMessage.h"
#include "parlendo/SendRefusals.h"
#include "parlendo/ToolExit.h"
#include "parlendo/ToolText.h"

namespace
{

// A returned message is a report with the headers or the start of the message sent; far above
// any of those, and a bound on what one message may hold in memory.
constexpr std::size_t kMaxMessageBytes = 10 * 1024 * 1024;
// The state is saved after this many messages as well as at the end, so that a run that is
// stopped reads again at most these.
constexpr int kSaveEvery = 500;

// The files kept in "<DATADIR>returns/", named after the list file.
constexpr const char* kReturnsFolder = "returns/";
constexpr const char* kUidlExt = ".uidl";   // the messages read: UIDL TAB acted|kept
constexpr const char* kSoftExt = ".soft";   // the soft bounces: member TAB days
constexpr const char* kJobsExt = ".failed"; // the failure lists read: JOBID TAB size modified
constexpr const char* kActed = "acted";
constexpr const char* kKept = "kept";
constexpr const char* kLogSource = "parlendo returns";

constexpr int kTlsUpgrade = 1;
constexpr int kTlsImplicit = 2;

constexpr const char* kNoMailbox =
    "the list file %s names no mailbox to read: [POP] SERVER and USER are needed";
constexpr const char* kNoLogin = "could not log in to the mailbox %s at %s:%s: %s";
constexpr const char* kPassHint =
    "[POP] PASS is not base64 text: the list file holds the password base64-encoded";
constexpr const char* kNoListing = "could not list the mailbox %s at %s: %s";
constexpr const char* kConnectionLost = "the mailbox connection failed: %s; what was read so "
                                        "far is kept, the rest is read next time";
constexpr const char* kNotDeleted = "the server did not confirm the deletions (%s); they are "
                                    "asked for again next time";
constexpr const char* kCannotRead = "cannot read %s";
constexpr const char* kFailureList = "the failure list %s cannot be read";
constexpr const char* kStateNotSaved = "%s; nothing was deleted from the mailbox";
constexpr const char* kLogNotWritten = "%s (the lines are on standard output)";
constexpr const char* kTableFailed = "%s; the messages not yet applied are read again next time";
constexpr const char* kWhereMessage = "message %s, UIDL %s";
constexpr const char* kWhereJob = "job %s";
constexpr const char* kLineUnreadable = "unreadable, left in the mailbox: %s (%s)";
constexpr const char* kLineRefused = "not read, tried again next time: %s (%s)";
constexpr const char* kLineDeleted = "deleted: %s";
constexpr const char* kDryRun = "Dry run, nothing changed:";
constexpr const char* kNothingNew = "nothing new";

std::string FileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UtcToday()
{
    const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day date{now};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

PopSettings MailboxSettings(const ListInfo& list)
{
    PopSettings pop;
    pop.required = true;
    pop.server = list.m_strPopServer;
    pop.port = list.m_nPopPort;
    pop.user = list.m_strPopUser;
    pop.password = list.m_strPopPass;
    pop.timeoutMs = static_cast<unsigned>(list.m_nPopTimeout) * 1000u;
    // 0 is no TLS, 1 an upgrade, 2 implicit TLS. A number outside these becomes Unknown, not None,
    // so that a mistyped setting does not pass for a plain connection.
    pop.tls = list.m_nPopTls == 0              ? TlsMode::None
              : list.m_nPopTls == kTlsUpgrade  ? TlsMode::Upgrade
              : list.m_nPopTls == kTlsImplicit ? TlsMode::Implicit
                                               : TlsMode::Unknown;
    pop.tlsVerify = list.m_nPopTlsVerify != 0;
    pop.tlsCaFile = list.m_strPopTlsCaFile;
    return pop;
}

// One run of the command: the list, its table, the files kept, and the mailbox.
class CReturnsCommand
{
public:
    CReturnsCommand(CToolContext& context, std::string listFile, bool dryRun)
        : m_context(context), m_strListFile(std::move(listFile)), m_bDryRun(dryRun)
    {
    }

    int Run();

private:
    int Prepare();
    int ReadJobFailures();
    int ReadMailbox();
    int ReadMessages(CPop3Connection& pop, const std::vector<Pop3Entry>& ids,
                     const std::unordered_map<unsigned, std::uint64_t>& sizes);
    // Applies one new message; false stops the reading with m_nCode set.
    bool ReadMessage(CPop3Connection& pop, const Pop3Entry& id, std::uint64_t size);
    void Delete(CPop3Connection& pop, const Pop3Entry& id);
    // Saves the files kept and adds the new lines to the day's log; false (said) when a file
    // could not be written. A dry run saves nothing.
    bool Save();
    void Report();
    std::string StatePath(const char* ext) const;

    CToolContext& m_context;
    std::string m_strListFile;
    bool m_bDryRun;
    ListTable m_opened;
    // Taken once, so that a run across midnight works with one date throughout.
    std::string m_strToday = UtcToday();
    std::unique_ptr<CStateFile> m_pUidls;
    std::unique_ptr<CStateFile> m_pJobs;
    std::unique_ptr<CSoftBounces> m_pSoft;
    // Built from m_opened and m_pSoft, so it is declared after them: members are destroyed in
    // reverse order, and this one goes before them.
    std::unique_ptr<CReturnsRun> m_pRun;
    std::unique_ptr<CToolLog> m_pLog;
    // Set by ReadMessage when it returns false, and read by ReadMessages only then.
    int m_nCode = kToolOk;
    int m_nSinceSave = 0;
    bool m_bDeletes = false;
};

std::string CReturnsCommand::StatePath(const char* ext) const
{
    // With the list file "lists/news.lst" and kUidlExt this gives
    // "<DATADIR>returns/news.lst.uidl". The data directory is joined as it stands, so it has to
    // end in a slash.
    return m_context.Settings().m_strDataDir + kReturnsFolder + FileName(m_strListFile) + ext;
}

int CReturnsCommand::Prepare()
{
    if (const int code = OpenListTable(m_context, m_strListFile, true, m_opened); code != kToolOk)
        return code;
    const ListInfo& list = m_opened.list;
    // With AUTH=1 these stopped the list's reading already, among its other settings.
    for (const std::string& invalid : list.m_invalidPopSettings)
        m_context.Complain(invalid);
    if (!list.m_invalidPopSettings.empty())
        return kToolSettings;
    if (list.m_strPopServer.empty() || list.m_strPopUser.empty())
    {
        m_context.Complain(FormatToolText(kNoMailbox, {m_strListFile}));
        return kToolSettings;
    }

    const std::string& dataDir = m_context.Settings().m_strDataDir;
    m_pLog = std::make_unique<CToolLog>(dataDir, kLogSource);
    m_pUidls = std::make_unique<CStateFile>(StatePath(kUidlExt));
    m_pJobs = std::make_unique<CStateFile>(StatePath(kJobsExt));
    m_pSoft =
        std::make_unique<CSoftBounces>(StatePath(kSoftExt), list.m_nSoftLimit, list.m_nSoftDays);
    std::string error;
    // A state file that fails to load ends the run: going on with empty records would apply old
    // messages again and then save over the file.
    if (!m_pUidls->Load(error) || !m_pJobs->Load(error) || !m_pSoft->Load(error))
    {
        m_context.Complain(error);
        return kToolFiles;
    }
    m_pRun = std::make_unique<CReturnsRun>(list, *m_opened.table, *m_pSoft, m_strToday, m_bDryRun);
    if (!m_pRun->LoadMembers(error))
    {
        m_context.Complain(error);
        return kToolDataSource;
    }
    return kToolOk;
}

int CReturnsCommand::ReadJobFailures()
{
    const std::string& dataDir = m_context.Settings().m_strDataDir;
    // Both folders go through one loop, each with the function that builds its file paths. The
    // state is keyed by job ID alone, so a job that moves from the outbox to the sent folder keeps
    // its entry and is not read again while size and time stay the same.
    const std::pair<std::string,
                    std::string (*)(const std::string&, const std::string&, const char*)>
        folders[] = {{datapaths::OutboxDir(dataDir), datapaths::OutboxFile},
                     {datapaths::SentDir(dataDir), datapaths::SentFile}};
    for (const auto& [folder, file] : folders)
    {
        // A data directory that has filed no job yet has no sent folder.
        std::vector<std::string> ids;
        std::string error;
        if (!jobfolders::ListJobIds(folder, ids, error))
            continue;
        for (const std::string& id : ids)
        {
            const std::string failures = file(dataDir, id, datapaths::kFailedExt);
            platform::FileStamp stamp;
            if (!platform::GetFileStamp(failures, stamp))
                continue;
            JobInfo job;
            job.Load(file(dataDir, id, datapaths::kJobExt));
            // Size and time together stand for the version read: a list of 120 bytes that grows to
            // 180 no longer matches its entry and is read again from the start.
            const std::string seen =
                std::to_string(stamp.size) + " " + std::to_string(stamp.modified);
            if (job.m_strListId != m_opened.list.m_strListId)
                continue;
            if (const std::string* known = m_pJobs->Find(id); known != nullptr && *known == seen)
                continue;
            std::string text;
            if (!platform::ReadWholeFile(failures, text))
            {
                m_context.Complain(FormatToolText(kCannotRead, {failures}));
                continue;
            }
            bool failed = false;
            const bool read = ReadFailureList(
                text,
                [&](const std::string& address, const std::string& reply)
                {
                    // The callback returns nothing and so cannot stop the reading; after the first
                    // table error the flag makes the remaining addresses pass without touching the
                    // table. Replies that are not a refusal for good are ignored.
                    if (!failed && IsRefusedForGood(reply))
                        failed =
                            m_pRun->ApplyRefusal(address, reply, FormatToolText(kWhereJob, {id})) ==
                            CReturnsRun::Handling::Failed;
                });
            // Returning before Set leaves the job unrecorded, so the next run goes through its
            // whole list again.
            if (failed)
            {
                m_context.Complain(FormatToolText(kTableFailed, {m_pRun->Error()}));
                return kToolDataSource;
            }
            // Such a list is still recorded below, so it is not read again until its size or time
            // changes.
            if (!read)
                m_context.Complain(FormatToolText(kFailureList, {failures}));
            m_pJobs->Set(id, seen);
        }
    }
    return kToolOk;
}

// Called for messages acted on just now and for those acted on in earlier runs. The server only
// marks the message here and removes it at QUIT. A refused request needs no handling: the message
// keeps its acted mark, and ReadMessages asks again next time.
void CReturnsCommand::Delete(CPop3Connection& pop, const Pop3Entry& id)
{
    if (m_bDryRun || m_opened.list.m_nPopRemoveMsg != 1)
        return;
    if (pop.Delete(id.number))
    {
        m_bDeletes = true;
        m_pRun->Note(
            CReturnsRun::kDeleted,
            FormatToolText(kLineDeleted,
                           {FormatToolText(kWhereMessage, {std::to_string(id.number), id.value})}));
    }
}

bool CReturnsCommand::ReadMessage(CPop3Connection& pop, const Pop3Entry& id, std::uint64_t size)
{
    const std::string where = FormatToolText(kWhereMessage, {std::to_string(id.number), id.value});
    std::string raw;
    // Starts as TooLarge so that a message whose listed size is over the bound is never fetched:
    // 10485760 bytes are still read, 10485761 are not. An unlisted size comes in as 0 and leaves
    // the bound to Retrieve.
    Pop3Retrieval retrieval = Pop3Retrieval::TooLarge;
    if (size <= kMaxMessageBytes)
        retrieval = pop.Retrieve(id.number, kMaxMessageBytes, raw);
    std::string unreadable;
    switch (retrieval)
    {
    case Pop3Retrieval::Read:
        break;
    case Pop3Retrieval::TooLarge:
    case Pop3Retrieval::LineTooLong:
        unreadable = size > kMaxMessageBytes ? "larger than 10 MiB" : pop.LastResponse();
        break;
    // The UIDL is not recorded, so the message counts as new in the next run.
    case Pop3Retrieval::Refused:
        m_pRun->Note(CReturnsRun::kUnreadable,
                     FormatToolText(kLineRefused, {pop.LastResponse(), where}));
        return true;
    case Pop3Retrieval::Failed:
        m_context.Complain(FormatToolText(kConnectionLost, {pop.LastResponse()}));
        m_nCode = kToolMailbox;
        return false;
    }

    ReturnRules rules;
    rules.removeSubject = m_opened.list.m_strSubjectRemove;
    rules.unsubscribeKey = m_opened.list.m_strUnsubscribeKey;
    ReturnedMessage reading;
    if (unreadable.empty() && !ReadReturnedMessage(raw, rules, reading, unreadable))
        unreadable = unreadable.empty() ? "no message" : unreadable;
    // Swapping with an empty string frees up to 10 MiB before the table is worked on; clear()
    // could keep the capacity.
    std::string().swap(raw);
    if (!unreadable.empty())
    {
        // Never deleted: a person may make more of it.
        m_pRun->Note(CReturnsRun::kUnreadable,
                     FormatToolText(kLineUnreadable, {unreadable, where}));
        m_pUidls->Set(id.value, kKept);
        return true;
    }
    const CReturnsRun::Handling handling = m_pRun->Apply(reading, where);
    for (const std::string& warning : m_pRun->TakeWarnings())
        m_context.Complain(warning);
    switch (handling)
    {
    case CReturnsRun::Handling::Acted:
        // Recorded whether or not the message can be deleted: with deletion turned off it stays in
        // the mailbox marked acted, and a later run with deletion turned on removes it without
        // applying it twice.
        m_pUidls->Set(id.value, kActed);
        Delete(pop, id);
        return true;
    case CReturnsRun::Handling::Kept:
        m_pUidls->Set(id.value, kKept);
        return true;
    // The UIDL stays unrecorded, so the message is applied again next time, and the false below
    // ends the reading.
    case CReturnsRun::Handling::Failed:
        break;
    }
    m_context.Complain(FormatToolText(kTableFailed, {m_pRun->Error()}));
    m_nCode = kToolDataSource;
    return false;
}

int CReturnsCommand::ReadMessages(CPop3Connection& pop, const std::vector<Pop3Entry>& ids,
                                  const std::unordered_map<unsigned, std::uint64_t>& sizes)
{
    for (const Pop3Entry& id : ids)
    {
        if (const std::string* known = m_pUidls->Find(id.value))
        {
            // Acted on in an earlier run whose deletions the server never confirmed.
            if (*known == kActed)
                Delete(pop, id);
            continue;
        }
        const auto size = sizes.find(id.number);
        if (!ReadMessage(pop, id, size == sizes.end() ? 0 : size->second))
            return m_nCode;
        // Only messages new to this run count, since known ones have gone on to the next turn
        // above. Deletions asked for so far are still pending at the server when this saves.
        if (++m_nSinceSave >= kSaveEvery)
        {
            m_nSinceSave = 0;
            if (!Save())
                return kToolFiles;
        }
    }
    return kToolOk;
}

int CReturnsCommand::ReadMailbox()
{
    const ListInfo& list = m_opened.list;
    CPop3Connection pop;
    if (!pop.Login(MailboxSettings(list)))
    {
        m_context.Complain(
            FormatToolText(kNoLogin, {list.m_strPopUser, list.m_strPopServer,
                                      std::to_string(list.m_nPopPort), pop.LastResponse()}));
        if (pop.FailedStep() == SessionStep::Login && list.m_bPopPassNotBase64)
            m_context.Complain(kPassHint);
        return kToolMailbox;
    }
    std::vector<Pop3Entry> ids;
    if (!pop.ListUniqueIds(ids))
    {
        m_context.Complain(FormatToolText(
            kNoListing, {list.m_strPopUser, list.m_strPopServer, pop.LastResponse()}));
        return kToolMailbox;
    }
    // Without sizes each message is still held to the bound while it is read.
    std::vector<Pop3Entry> listed;
    std::unordered_map<unsigned, std::uint64_t> sizes;
    if (pop.ListSizes(listed))
        for (const Pop3Entry& entry : listed)
            if (std::uint64_t size = 0; ParsePop3Size(entry.value, size))
                sizes[entry.number] = size;
    if (!pop.IsConnected())
    {
        m_context.Complain(FormatToolText(kConnectionLost, {pop.LastResponse()}));
        return kToolMailbox;
    }

    // The code is kept, not returned at once, so that messages handled before a stop are still
    // saved and their deletions carried out by QUIT.
    int code = ReadMessages(pop, ids, sizes);
    // The messages gone from the mailbox are forgotten; the listing is whole even when the
    // reading stopped.
    std::unordered_set<std::string> present;
    for (const Pop3Entry& id : ids)
        present.insert(id.value);
    // Messages deleted in this session are still in ids, so their acted marks survive until a
    // later listing no longer shows them. Should QUIT fail, the marks are there to ask again.
    std::erase_if(m_pUidls->Entries(),
                  [&present](const auto& entry) { return !present.contains(entry.first); });
    if (!Save())
    {
        // What was deleted must stay readable until its reading is on the disk.
        pop.Abandon();
        return kToolFiles;
    }
    // Without a connection there is no QUIT, so pending deletions lapse; the saved acted marks
    // renew them in the next run.
    if (!pop.IsConnected())
        return code;
    // A failed QUIT matters only when deletions were pending, and its code does not replace an
    // earlier one.
    if (!pop.Quit() && m_bDeletes)
    {
        m_context.Complain(FormatToolText(kNotDeleted, {pop.LastResponse()}));
        if (code == kToolOk)
            code = kToolMailbox;
    }
    return code;
}

bool CReturnsCommand::Save()
{
    if (m_bDryRun)
        return true;
    m_pSoft->Prune(m_strToday);
    std::string error;
    // The UIDLs go last and the first failure stops the chain, so no message is recorded on disk
    // as read while the soft bounces counted from it are not.
    const bool saved = m_pSoft->Save(error) && m_pJobs->Save(error) && m_pUidls->Save(error);
    if (!saved)
        m_context.Complain(FormatToolText(kStateNotSaved, {error}));
    // The lines are written even when the state was not, since the table may have changed already.
    // A log failure is said but leaves the result as it is, so it does not hold back the
    // deletions.
    if (!m_pLog->AddLines(m_pRun->TakeNewLines()))
        m_context.Complain(FormatToolText(kLogNotWritten, {m_pLog->LastError()}));
    return saved;
}

void CReturnsCommand::Report()
{
    if (m_bDryRun)
        m_context.Say(kDryRun);
    const std::vector<std::string> summary = m_pRun->Summary();
    if (summary.empty())
        m_context.Say(kNothingNew);
    for (const std::string& line : summary)
        m_context.Say(line);
    if (!m_pRun->Lines().empty())
        m_context.Say("");
    for (const std::string& line : m_pRun->Lines())
        m_context.Say(line);
}

int CReturnsCommand::Run()
{
    if (const int code = Prepare(); code != kToolOk)
        return code;
    int code = ReadJobFailures();
    if (code == kToolOk)
        code = ReadMailbox();
    else if (!Save())
        code = kToolFiles;
    // Reached after a failure in either reading as well, so what was applied before it is still
    // shown.
    Report();
    return code;
}

} // namespace

void AddReturnsCommand(CLI::App& parent, ToolAction& action)
{
    // CLI11 fills these when it parses, after this function has returned, so they are shared with
    // the callback instead of living on this stack.
    auto listFile = std::make_shared<std::string>();
    auto dryRun = std::make_shared<bool>(false);
    CLI::App* returns = parent.add_subcommand(
        "returns", "Read the list's mailbox ([POP]) and the failure lists of its jobs: bounces, "
                   "complaints and removal requests change the members' status");
    returns
        ->add_option("LISTFILE", *listFile,
                     "The list's file (its [POP] names the mailbox, [DB] TABLE the members)")
        ->required();
    returns->add_flag("--dry-run", *dryRun,
                      "Say what would be done, but change nothing and delete nothing");
    // Runs when the subcommand is parsed and only stores the action; whoever calls the action
    // starts the command and supplies the context. The action variable is captured by reference
    // and must outlive the parsing.
    returns->callback(
        [&action, listFile, dryRun]
        {
            action = [listFile, dryRun](CToolContext& context)
            { return CReturnsCommand(context, *listFile, *dryRun).Run(); };
        });
}

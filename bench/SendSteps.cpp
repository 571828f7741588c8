// Where the time of one recipient goes: runs the send run's per-recipient steps on a prepared
// job (member look-up, run log line, personalisation and rendering, the SMTP transaction,
// status mark, received count, job file save) with a clock around each, and prints the mean
// microseconds of each step. The transaction is timed whole; the rendering inside it is the
// rendering step measured on its own, so the rest is the wire and the server.
//
//   bench_send_steps INI JOBFILE           per-step means over the job's pending recipients
//   bench_send_steps --count INI TABLE     time of opening and counting the pending selection

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/CRunLog.h"
#include "app/DataPaths.h"
#include "app/MailSettingsFromList.h"
#include "app/MessageBuilder.h"
#include "config/JobInfo.h"
#include "config/ListRegistry.h"
#include "config/SuiteSettings.h"
#include "content/MessageContent.h"
#include "mime/MessageWalk.h"
#include "platform/COdbcDatabase.h"
#include "recipients/CRecipientSet.h"
#include "recipients/PendingMembers.h"
#include "recipients/RecipientFile.h"
#include "transport/CSendSmtpConnection.h"

namespace
{

using Clock = std::chrono::steady_clock;

enum Step
{
    kLookup,
    kLogLine,
    kRender,
    kTransaction,
    kStatusMark,
    kCount,
    kJobSave,
    kSteps
};

constexpr const char* kStepNames[kSteps] = {
    "member look-up",   "log line",   "personalise + render", "SMTP transaction",
    "status-file mark", "rcvd count", "job-file save"};

struct StepClock
{
    double total[kSteps] = {};

    template <typename F> auto Time(Step step, F&& work)
    {
        const Clock::time_point start = Clock::now();
        auto result = work();
        total[step] += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        return result;
    }
};

int Fail(const std::string& text)
{
    std::fprintf(stderr, "bench_send_steps: %s\n", text.c_str());
    return 1;
}

int CountSelection(const std::string& iniPath, const std::string& table)
{
    SuiteSettings settings;
    std::string error;
    platform::COdbcDatabase database;
    if (!LoadSuiteSettings(iniPath, settings, error) || !database.Open(settings.m_strDbLink))
        return Fail("cannot open the data source");
    const Clock::time_point start = Clock::now();
    CRecipientSet members(database);
    members.SetFilter(kPendingMemberFilter);
    if (!members.OpenTable(table))
        return Fail(members.LastError());
    const long count = members.CountRecords();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%ld %.3f\n", count, ms);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0)
        return CountSelection(argv[2], argv[3]);
    if (argc != 3)
        return Fail("usage: bench_send_steps INI JOBFILE | --count INI TABLE");

    SuiteSettings settings;
    std::string error;
    ListRegistry lists;
    JobInfo job;
    MessageContent content;
    if (!LoadSuiteSettings(argv[1], settings, error) ||
        !lists.Load(datapaths::ListsDir(settings.m_strDataDir)) || !job.Load(argv[2]))
        return Fail("cannot read the settings, lists or job");
    const ListInfo* list = lists.Find(job.m_strListId);
    const std::string statusPath =
        datapaths::OutboxFile(settings.m_strDataDir, job.m_strJobId, datapaths::kStatusExt);
    if (list == nullptr || !content.Load(datapaths::OutboxFile(
                               settings.m_strDataDir, job.m_strJobId, datapaths::kMessageExt)))
        return Fail("cannot find the list or message");

    platform::COdbcDatabase database;
    if (!database.Open(settings.m_strDbLink))
        return Fail(database.LastError());
    std::vector<std::string> addresses;
    PendingMemberHandlers handlers;
    handlers.opened = [] {};
    handlers.counted = [](long count) { return count > 0; };
    handlers.member = [&addresses](const std::string& address)
    {
        addresses.push_back(address);
        return true;
    };
    if (!ReadPendingMembers(database, list->m_strTable, handlers, error) ||
        !WriteStatusFile(statusPath, addresses, error))
        return Fail("cannot build the status file: " + error);

    CRunLog log;
    log.SetDataDir(settings.m_strDataDir);
    RecipientFile recipients;
    CSendSmtpConnection smtp;
    if (!recipients.Open(statusPath) || !smtp.Open(SmtpSettingsFromList(*list)).empty())
        return Fail("cannot open the status file or the SMTP connection");
    CRecipientSet members(database);
    StepClock clock;
    int done = 0;
    std::string address;
    const Clock::time_point start = Clock::now();
    while (recipients.NextPending(address))
    {
        std::string name;
        if (!clock.Time(kLookup,
                        [&] { return members.FindMember(list->m_strTable, address, name); }))
            return Fail("member not found: " + address);
        clock.Time(kLogLine,
                   [&] { return log.Add("Recipient: \"" + name + "\" <" + address + ">", false); });
        clock.Time(kRender,
                   [&]
                   {
                       CMailMessage message;
                       std::string unreadable;
                       std::string wire;
                       return BuildRecipientMessage(message, content, *list, name, address,
                                                    unreadable) &&
                              RenderMessage(message, wire);
                   });
        const bool sent = clock.Time(kTransaction,
                                     [&]
                                     {
                                         CMailMessage message;
                                         std::string unreadable;
                                         return BuildRecipientMessage(message, content, *list, name,
                                                                      address, unreadable) &&
                                                smtp.SendMessage(message);
                                     });
        if (!sent)
            return Fail("message refused: " + smtp.LastResponse());
        clock.Time(kStatusMark, [&] { return recipients.MarkStatus('1'); });
        clock.Time(kCount, [&] { return members.IncrementReceived(list->m_strTable, address); });
        ++job.m_nSent;
        clock.Time(kJobSave,
                   [&] { return job.Save(argv[2], error, platform::ReplaceDurability::Atomic); });
        ++done;
    }
    const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    smtp.QuitAndWait();
    if (done == 0)
        return Fail("no pending recipient");

    // One line per step: name, mean microseconds per recipient (the wire and server share is
    // the transaction less the rendering it contains).
    double accounted = 0;
    for (int step = 0; step < kSteps; ++step)
    {
        const double mean = clock.total[step] / done;
        accounted += step == kRender ? 0 : mean;
        if (step == kTransaction)
        {
            const double render = clock.total[kRender] / done;
            std::printf("%s\t%.2f\n", "wire + server (transaction less rendering)", mean - render);
            continue;
        }
        std::printf("%s\t%.2f\n", kStepNames[step], mean);
    }
    std::printf("%s\t%.2f\n", "rest of the loop",
                wall / done - accounted - clock.total[kRender] / done);
    std::printf("%s\t%.2f\n", "total per recipient", wall / done - clock.total[kRender] / done);
    return 0;
}

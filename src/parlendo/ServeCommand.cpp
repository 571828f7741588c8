#include "parlendo/ServeCommand.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CSignalPipe.h"
#include "platform/FdInput.h"

#include "config/DataPaths.h"
#include "content/UnsubscribeLink.h"

#include "parlendo/CHttpListener.h"
#include "parlendo/CMemberUnsubscriber.h"
#include "parlendo/CServedLists.h"
#include "parlendo/CToolContext.h"
#include "parlendo/CToolLog.h"
#include "parlendo/CUnsubscribeService.h"
#include "parlendo/ListenAddress.h"
#include "parlendo/ToolExit.h"
#include "parlendo/ToolText.h"

namespace
{

constexpr const char* kDescription =
    "Answers the lists' one-click unsubscribe links (RFC 8058) over HTTP, for a reverse proxy "
    "in front: a GET shows a page with a button, a POST of List-Unsubscribe=One-Click "
    "unsubscribes the member. Serves every valid list file of the data directory with an "
    "UNSUBSCRIBEKEY, at /unsubscribe?list=[LIST]&email=[EMAIL]&token=[TOKEN]. Runs until "
    "SIGTERM or SIGINT.";
constexpr const char* kLogSource = "parlendo serve";
// How long a one-click POST waits for a busy member table by default, before it is answered
// 503: well within the minute a reverse proxy waits for an answer (nginx's proxy_read_timeout).
constexpr int kDefaultWaitSeconds = 10;
constexpr int kMaxWaitSeconds = 300;
// What a note shows of an address that came with a request: no more than a member may have.
constexpr std::size_t kMaxShownAddress = kMaxAddressLength;

constexpr const char* kBadListen = "--listen %s: %s";
constexpr const char* kNoDbLink = "the settings file %s names no data source (DBLINK)";
constexpr const char* kNothingToServe =
    "no list of %s can be served: each needs valid settings, a [DB] TABLE and an UNSUBSCRIBEKEY";
constexpr const char* kServing = "serving %s at http://%s/unsubscribe";
constexpr const char* kStopped = "stopped by %s";

struct ServeOptions
{
    std::string listen = kDefaultListenAddress;
    int waitSeconds = kDefaultWaitSeconds;
};

// The notes of the running service: each a line of the day's log and of standard output (the
// journal, under systemd), one at a time from the listener's threads.
class ServeNotes
{
public:
    ServeNotes(const CToolContext& context, const std::string& dataDir)
        : m_context(context), m_log(dataDir, kLogSource)
    {
    }

    void Add(const std::string& text)
    {
        const std::string line = Shown(text);
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_context.Say(line);
        std::fflush(stdout);
        if (!m_log.Add(line))
            m_context.Complain(m_log.LastError());
    }

private:
    // A line stays one line, and an address made up by a client cannot make it long.
    static std::string Shown(const std::string& text)
    {
        std::string line = text.substr(0, kMaxShownAddress * 4);
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = ' ';
        return line;
    }

    const CToolContext& m_context;
    CToolLog m_log;
    std::mutex m_mutex;
};

// The lists' names for the notes: "7 (news.list), 8 (club.list)".
std::string ListNames(const CServedLists& lists)
{
    std::string names;
    for (const CServedLists::List& list : lists.Lists())
        names += (names.empty() ? "" : ", ") + std::string("list ") + list.listId;
    return names;
}

// Waits for SIGTERM or SIGINT and names the one that came.
std::string WaitForStop(const platform::CSignalPipe& signals)
{
    std::vector<bool> ready;
    while (platform::WaitForInput({signals.ReadFd()}, ready))
    {
        const std::vector<int> caught = signals.Take();
        if (!caught.empty())
            return platform::CSignalPipe::NameOf(caught.front());
    }
    return "a failed wait for signals";
}

int Serve(CToolContext& context, const ServeOptions& options)
{
    // 1. The address, the settings and the lists.
    ListenAddress address;
    std::string reason;
    if (!ParseListenAddress(options.listen, address, reason))
    {
        context.Complain(FormatToolText(kBadListen, {options.listen, reason}));
        return kToolUsage;
    }
    if (!context.LoadSettings())
        return kToolSettings;
    const SuiteSettings& settings = context.Settings();
    if (settings.m_strDbLink.empty())
    {
        context.Complain(FormatToolText(kNoDbLink, {context.SettingsPath()}));
        return kToolSettings;
    }
    const std::string listsDir = datapaths::ListsDir(settings.m_strDataDir);
    CServedLists lists;
    std::vector<std::string> refused;
    const bool read = lists.Load(listsDir, refused);
    for (const std::string& refusal : refused)
        context.Complain(refusal);
    if (!read || lists.Lists().empty())
    {
        context.Complain(FormatToolText(kNothingToServe, {listsDir}));
        return kToolSettings;
    }

    // 2. The service, listening until a signal says stop.
    ServeNotes notes(context, settings.m_strDataDir);
    CMemberUnsubscriber unsubscriber(
        settings.m_strDbLink, std::chrono::seconds(options.waitSeconds),
        [&notes](const CServedLists::List& list, const std::string& member,
                 const CMemberUnsubscriber::Outcome& outcome)
        {
            for (const std::string& line : CUnsubscribeService::ChangeLines(list, member, outcome))
                notes.Add(line);
        });
    const CUnsubscribeService service(
        lists,
        [&unsubscriber](const CServedLists::List& list, const std::string& member)
        { return unsubscriber.Unsubscribe(list, member); },
        [&notes](const std::string& line) { notes.Add(line); });
    const platform::CSignalPipe signals({platform::kInterruptSignal, platform::kTerminateSignal});
    CHttpListener listener([&service](const HttpRequest& request)
                           { return service.Answer(request); });
    std::string error;
    if (!listener.Start(address, error))
    {
        context.Complain(error);
        return kToolListen;
    }
    notes.Add(FormatToolText(kServing, {ListNames(lists), address.Text()}));
    const std::string stop = WaitForStop(signals);
    // The requests in hand are answered before the listener goes.
    listener.Stop();
    notes.Add(FormatToolText(kStopped, {stop}));
    return kToolOk;
}

} // namespace

void AddServeCommand(CLI::App& parent, ToolAction& action)
{
    auto options = std::make_shared<ServeOptions>();
    CLI::App* command = parent.add_subcommand("serve", kDescription);
    command
        ->add_option("--listen", options->listen,
                     std::string("The address and port to listen on (default ") +
                         kDefaultListenAddress + ")")
        ->type_name("ADDRESS:PORT");
    command
        ->add_option("--wait", options->waitSeconds,
                     "Seconds a request waits for a busy member table before it is answered 503 "
                     "(default " +
                         std::to_string(kDefaultWaitSeconds) + ")")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, kMaxWaitSeconds));
    command->callback(
        [&action, options]
        { action = [options](CToolContext& context) { return Serve(context, *options); }; });
}

#include "app/CSessionWorker.h"

#include <algorithm>
#include <iterator>

#include "base/TextPieces.h"
#include "platform/CSigningKey.h"
#include "platform/Files.h"

#include "app/LogText.h"
#include "app/MessageBuilder.h"
#include "transport/EnvelopeAddress.h"
#include "transport/SmtpReply.h"

namespace
{

constexpr const char* kPopFailed = "Error: Pop before SMTP relay failed!";
constexpr const char* kCannotConnect = "Error: Could not connect to %s";
constexpr const char* kNoConnection = "No connection to server";
// RFC 4954 section 6: the credentials were refused.
constexpr const char* kCodeAuthRefused = "535";
constexpr const char* kPassNotBase64 =
    " (the list's PASS is read base64-encoded, and the PASS written is no base64 text: write "
    "the password base64-encoded)";
constexpr const char* kFileGone = "Error: File of the message cannot be read: %s";
// The cause of a member's failure when no server reply says it.
constexpr const char* kFileGoneCause = "File of the message cannot be read";
constexpr const char* kLeftPending = "Abort: delivery to %s stopped, the recipient stays pending";
// The replies that say "not now" rather than "no": 421 (the server closes the connection) and
// the temporary refusals providers give when a sender goes over its limits (RFC 5321 section
// 4.2.2: mailbox busy, local error, insufficient storage; 454 as the throttling reply of some
// relays).
constexpr int kNotNowCodes[] = {421, 450, 451, 452, 454};

bool SaysNotNow(const std::string& reply)
{
    const int code = SmtpReplyCode(reply);
    return std::find(std::begin(kNotNowCodes), std::end(kNotNowCodes), code) !=
           std::end(kNotNowCodes);
}

constexpr const char* kSessionRetired =
    "This connection stays closed for the pass: the other connections take its recipients";

} // namespace

bool CSessionWorker::Run()
{
    // Before each network wait the session asks whether to go on: the work left for the waits
    // (the previous member's follow-ups, the take of the next member, what the run held back)
    // is done then, one piece a wait, while the server answers. An abort ends whatever network wait
    // is under way, instead of waiting for the server.
    m_session.SetCancelCheck(
        [this]
        {
            DoOneFollowUp();
            m_desk.CatchUp();
            return m_desk.Aborted();
        });
    Member member;
    bool more = m_desk.TakeMember(member);
    bool retired = false;
    while (more && !retired)
    {
        const bool oneByOne = std::exchange(m_bOneByOne, false);
        if (!oneByOne && HasWindow())
        {
            more = RunWindow(member);
            continue;
        }
        m_desk.Starting(member);
        const Outcome outcome = Deliver(member);
        retired = outcome == Outcome::HandedBack;
        if (!retired)
        {
            DoAllFollowUps();
            m_desk.Record(member, outcome, m_strFailure, m_followUps);
            more = NextMember(member);
        }
    }
    DoAllFollowUps();
    // A member taken ahead and not delivered stays pending; an envelope of its on its way is
    // dropped with the connection, so no message is completed for it. A session that retires
    // gives it back with the member in hand, so that the pass still reaches it.
    CollectRendered();
    if (retired && m_next)
        m_desk.GiveBack(*m_next);
    if (retired)
        for (const Member& again : m_again)
            m_desk.GiveBack(again);
    for (const Member& ahead : m_ahead.Release())
        if (retired)
            m_desk.GiveBack(ahead);
    m_again.clear();
    m_next.reset();
    m_rendered = {};
    m_session.Close();
    return !retired;
}

bool CSessionWorker::NextMember(Member& member)
{
    if (!m_again.empty() || !m_ahead.Empty())
        return NextForWindow(member, true);
    if (!m_next)
        return m_desk.TakeMember(member);
    if (!m_desk.GoesOn())
        return false;
    member = std::move(*m_next);
    m_next.reset();
    return true;
}

CSessionWorker::Outcome CSessionWorker::Deliver(Member& member)
{
    bool again = true;
    Outcome outcome = Outcome::Failed;
    while (again)
        outcome = Attempt(member, again);
    return outcome;
}

CSessionWorker::Outcome CSessionWorker::Attempt(Member& member, bool& again)
{
    again = false;
    m_strFailure.clear();
    CollectRendered();
    // An envelope on its way for another member than this one (or for this one, when its
    // message is not sent after all) must never be completed: the connection is dropped.
    if (m_session.NextInFlight() && !IsAhead(member))
        m_session.Close();
    if (!FilesStillThere())
    {
        if (m_session.NextInFlight())
            m_session.Close();
        return Outcome::Failed;
    }
    // An address that no server could take fails before a connection is made or a command
    // sent for it.
    std::string wire;
    const std::string fault = EnvelopeAddressFault(member.pending.address, true, wire);
    if (!fault.empty())
    {
        if (m_session.NextInFlight())
            m_session.Close();
        m_desk.Log(FormatText(kLogCannotSend, member.pending.address.c_str()));
        m_desk.Log(FormatText(kLogResponse, fault.c_str()));
        m_strFailure = fault;
        return Outcome::Failed;
    }
    Outcome outcome = Outcome::Failed;
    // A message whose envelope went ahead started then; any other one starts now, within the
    // list's limits.
    const bool started = IsAhead(member) && m_session.NextInFlight();
    if (!started && !StartWithinLimits(member, outcome, again))
        return outcome;
    if (!m_session.IsOpen() && !Connect(member, outcome, again))
        return outcome;
    const std::unique_ptr<CMailMessage> message = TakeMessage(member);
    if (!message)
        return Outcome::Failed;
    // On a pipelining connection the next member's envelope follows this message's mark; an
    // abort already asked for sends nothing more.
    // A connection with a window takes the members after this one into it instead.
    const bool ahead = m_session.Pipelines() && m_session.Window() <= 1 && m_again.empty() &&
                       m_ahead.Empty() && !m_desk.Aborted() && TakeAhead();
    if (!ahead && RendersAhead())
        StartRenderingNext();
    else if (!ahead && TakesNextWhileWaiting())
        m_followUps.push_back([this] { TakeNext(); });
    bool sent = false;
    bool windowAgain = false;
    if (ahead)
        sent = m_session.SendAhead(*message, *m_rendered.message);
    else if (m_session.Window() > 1)
        sent = SendInWindow(*message, windowAgain);
    else
        sent = m_session.Send(*message);
    m_desk.WentOut(member);
    if (ahead)
        m_desk.WentOut(*m_next);
    if (sent)
        return Outcome::Sent;
    if (m_session.WasCancelled())
        return LeavePending(member);

    const std::string response = m_session.LastResponse();
    const bool lostBetween = m_session.LostBetweenTransactions();
    m_session.Close();
    // A server that closed the connection while it was idle took nothing of this message: it
    // goes again on a new connection (once: a new connection carried no message before).
    if (lostBetween)
    {
        again = true;
        return Outcome::Failed;
    }
    if (windowAgain)
    {
        m_desk.Log(response);
        again = true;
        return Outcome::Failed;
    }
    if (SaysNotNow(response) && WaitedForTheServer(response, member, outcome, again))
        return outcome;
    m_desk.Log(FormatText(kLogCannotSend, member.pending.address.c_str()));
    m_desk.Log(FormatText(kLogResponse, response.c_str()));
    m_strFailure = response;
    return Outcome::Failed;
}

bool CSessionWorker::SendInWindow(CMailMessage& message, bool& again)
{
    auto verdict = CTransactionWindow::Verdict::Refused;
    const bool collected = m_session.Submit(message) && m_session.Collect(verdict);
    // A verdict to go again that ended the connection (a server that refused BDAT after all)
    // sends the message again on the next one, which sends it another way.
    again = collected && verdict == CTransactionWindow::Verdict::Again && !m_session.IsOpen();
    return collected && verdict == CTransactionWindow::Verdict::Accepted;
}

bool CSessionWorker::RunWindow(Member& member)
{
    Window window;
    Window notNow;
    bool inHand = true;
    for (;;)
    {
        // Transactions go out while there is room; a "not now" stops the filling until the
        // window is empty and the run waited for the server.
        while (inHand && notNow.empty() && HasWindow() && !m_desk.Aborted() &&
               window.size() < static_cast<std::size_t>(m_session.Window()))
        {
            const Put put = PutInFlight(member, window);
            m_bOneByOne = put == Put::WaitsForLimits;
            if (put != Put::Done)
                break;
            inHand = NextForWindow(member, window.empty());
        }
        if (window.empty())
            break;
        CollectOldest(window, notNow);
        if (!inHand && !m_bOneByOne && HasWindow())
            inHand = NextForWindow(member, window.empty());
    }
    AfterNotNow(notNow);
    if (m_bOneByOne)
        return true;
    if (inHand)
        m_again.push_back(std::move(member));
    return NextMember(member);
}

CSessionWorker::Put CSessionWorker::PutInFlight(Member& member, Window& window)
{
    if (!m_desk.MayStartNow(member))
        return Put::WaitsForLimits;
    m_desk.Starting(member);
    m_strFailure.clear();
    const std::unique_ptr<CMailMessage> message = FilesStillThere() ? TakeMessage(member) : nullptr;
    if (!message)
    {
        RecordNow(member, Outcome::Failed, m_strFailure);
        return Put::Done;
    }
    if (m_session.Submit(*message))
    {
        m_desk.WentOut(member);
        window.push_back({std::move(member), {}});
    }
    else if (m_session.WasCancelled())
    {
        // The connection stays as it is: the messages before this one still get their
        // verdicts, within the abort's grace.
        m_desk.Log(FormatText(kLeftPending, member.pending.address.c_str()));
        RecordNow(member, Outcome::LeftPending);
    }
    else if (!m_session.IsOpen())
        return Put::StaysInHand; // the connection ended: the next one takes it
    else
        Fail(member, m_session.LastResponse());
    return Put::Done;
}

void CSessionWorker::CollectOldest(Window& window, Window& notNow)
{
    auto verdict = CTransactionWindow::Verdict::Refused;
    const bool collected = m_session.Collect(verdict);
    InFlight oldest = std::move(window.front());
    window.pop_front();
    if (!collected && m_session.WasCancelled())
    {
        // The server may still take them: they stay pending, as any message cut short does.
        RecordNow(oldest.member, LeavePending(oldest.member));
        for (const InFlight& rest : window)
            RecordNow(rest.member, LeavePending(rest.member));
        window.clear();
        return;
    }
    const std::string reply = m_session.LastResponse();
    if (collected && verdict == CTransactionWindow::Verdict::Accepted)
        RecordNow(oldest.member, Outcome::Sent);
    else if (collected && verdict == CTransactionWindow::Verdict::Again)
    {
        // One that ended the connection says why (a server that refused BDAT after all).
        if (!m_session.IsOpen())
            m_desk.Log(reply);
        m_again.push_back(std::move(oldest.member));
    }
    else if (SaysNotNow(reply))
    {
        oldest.refusal = reply;
        notNow.push_back(std::move(oldest));
    }
    else
        Fail(oldest.member, reply);
    // A connection that ended gave no verdict for the transactions after this one. (One that
    // ended while a transaction was written still gives those of the ones before it.)
    if (m_session.InFlight() == 0)
        GoAgain(window);
}

void CSessionWorker::AfterNotNow(Window& notNow)
{
    if (notNow.empty())
        return;
    m_session.Close();
    DoAllFollowUps();
    switch (m_desk.BackOff(notNow.front().refusal))
    {
    case ISessionDesk::BackOffEnd::Retry:
        for (auto it = notNow.rbegin(); it != notNow.rend(); ++it)
            m_again.push_front(std::move(it->member));
        break;
    case ISessionDesk::BackOffEnd::Aborted:
        for (const InFlight& waiting : notNow)
            RecordNow(waiting.member, LeavePending(waiting.member));
        break;
    case ISessionDesk::BackOffEnd::Fail:
        for (const InFlight& waiting : notNow)
            Fail(waiting.member, waiting.refusal);
        break;
    }
    notNow.clear();
}

bool CSessionWorker::NextForWindow(Member& member, bool windowEmpty)
{
    if (!m_again.empty())
    {
        if (!m_desk.GoesOn())
            return false;
        member = std::move(m_again.front());
        m_again.pop_front();
        return true;
    }
    if (!windowEmpty)
        m_ahead.Fill(static_cast<std::size_t>(m_session.Window()));
    if (!m_ahead.Empty())
    {
        if (!m_desk.GoesOn())
            return false;
        m_ahead.Take(member, m_rendered.message);
        m_rendered.line = member.pending.line;
        return true;
    }
    return windowEmpty ? m_desk.TakeMember(member) : m_desk.TakeMemberAhead(member);
}

void CSessionWorker::GoAgain(Window& window)
{
    for (InFlight& rest : window)
        m_again.push_back(std::move(rest.member));
    window.clear();
}

void CSessionWorker::Fail(const Member& member, const std::string& cause)
{
    m_desk.Log(FormatText(kLogCannotSend, member.pending.address.c_str()));
    m_desk.Log(FormatText(kLogResponse, cause.c_str()));
    RecordNow(member, Outcome::Failed, cause);
}

void CSessionWorker::RecordNow(const Member& member, Outcome outcome, const std::string& cause)
{
    DoAllFollowUps();
    m_desk.Record(member, outcome, cause, m_followUps);
}

bool CSessionWorker::StartWithinLimits(Member& member, Outcome& outcome, bool& again)
{
    // A wait for the limits may be long: what is on record stays up to date meanwhile.
    if (m_desk.SetsLimits())
        DoAllFollowUps();
    for (;;)
    {
        bool waitedLong = false;
        if (!m_desk.WaitToStart(member, waitedLong))
        {
            outcome = m_desk.Aborted() ? LeavePending(member) : Outcome::LeftPending;
            return false;
        }
        // A connection left idle that long may have been dropped by the server.
        if (waitedLong)
            m_session.Close();
        if (!m_session.IsOpen() && !Connect(member, outcome, again))
            return false;
        // The place is taken as the message goes out; another session may have taken it
        // while this one connected.
        if (m_desk.MayStartNow(member))
            return true;
    }
}

bool CSessionWorker::WaitedForTheServer(const std::string& reply, const Member& member,
                                        Outcome& outcome, bool& again)
{
    DoAllFollowUps();
    switch (m_desk.BackOff(reply))
    {
    case ISessionDesk::BackOffEnd::Retry:
        again = true;
        return true;
    case ISessionDesk::BackOffEnd::Aborted:
        outcome = LeavePending(member);
        return true;
    case ISessionDesk::BackOffEnd::Fail:
        break;
    }
    return false;
}

bool CSessionWorker::Connect(const Member& member, Outcome& outcome, bool& again)
{
    bool trial = false;
    if (!m_desk.MayOpen(trial))
    {
        outcome = m_desk.Aborted() ? LeavePending(member) : Outcome::LeftPending;
        return false;
    }
    const bool opened = Open(member, outcome, again);
    m_desk.Opened(trial, opened, m_session.FailedStep());
    return opened;
}

bool CSessionWorker::Open(const Member& member, Outcome& outcome, bool& again)
{
    if (m_session.SkipsCertificateChecks())
        m_desk.WarnUncheckedCertificates();
    std::string cause;
    if (!m_session.LoginBeforeOpen(cause))
    {
        if (m_desk.Aborted())
        {
            outcome = LeavePending(member);
            return false;
        }
        m_desk.Log(kPopFailed);
        cause = std::string(base::TrimRight(cause));
        m_desk.Log(FormatText(kLogResponse, cause.empty() ? kNoConnection : cause.c_str()));
        if (m_desk.ConnectFailed(CConnectFailureStreak::Server::Pop3, m_session.FailedStep(),
                                 cause))
        {
            outcome = Outcome::LeftPending;
            return false;
        }
    }
    std::string response;
    if (m_session.Open(response))
    {
        if (m_session.UpgradedUnverified())
            m_desk.WarnUnverifiedUpgrade();
        const std::string missing = m_session.MissingForWindow();
        if (!missing.empty())
            m_desk.WarnNoWindow(missing);
        return true;
    }
    if (m_session.WasCancelled())
    {
        outcome = LeavePending(member);
        return false;
    }
    response = std::string(base::TrimRight(response));
    if (m_session.SignInLost())
    {
        m_desk.Log(FormatText(kLogResponse, response.c_str()));
        m_desk.SignInLost(response);
        outcome = Outcome::LeftPending;
        return false;
    }
    // A server that takes fewer connections than asked for gets as many as it takes; a
    // refused login is the list's settings, not the server's room, and counts for the stop.
    const SessionStep step = m_session.FailedStep();
    const bool handBack =
        step != SessionStep::Login && step != SessionStep::Token && m_desk.HandBack(member);
    if (!handBack && SaysNotNow(response) && WaitedForTheServer(response, member, outcome, again))
        return false;
    // The usual mistake behind a refused password: the clear password written as PASS.
    if (step == SessionStep::Login && response.starts_with(kCodeAuthRefused) &&
        m_source.list.m_bSmtpPassNotBase64 && !m_source.list.m_bOAuth)
        response += kPassNotBase64;
    m_desk.Log(FormatText(kCannotConnect, m_source.list.m_strSmtpServer.c_str()));
    m_desk.Log(FormatText(kLogResponse, response.empty() ? kNoConnection : response.c_str()));
    m_strFailure = response.empty() ? kNoConnection : response;
    outcome = Outcome::Failed;
    if (handBack)
    {
        m_desk.Log(kSessionRetired);
        outcome = Outcome::HandedBack;
    }
    else if (m_desk.ConnectFailed(CConnectFailureStreak::Server::Smtp, m_session.FailedStep(),
                                  m_strFailure))
        outcome = Outcome::LeftPending;
    return false;
}

std::unique_ptr<CMailMessage> CSessionWorker::TakeMessage(const Member& member)
{
    std::unique_ptr<CMailMessage> message;
    if (IsAhead(member))
        message = std::move(m_rendered.message);
    m_rendered = {};
    if (message)
        return message;
    message = std::make_unique<CMailMessage>();
    std::string unreadable;
    if (BuildRecipientMessage(*message, m_source.content, m_source.list, member.name,
                              member.pending.address, unreadable, &m_source.fileBodies))
        return message;
    m_desk.Log(FormatText(kFileGone, unreadable.c_str()));
    m_strFailure = kFileGoneCause;
    return nullptr;
}

bool CSessionWorker::TakeAhead()
{
    TakeNext();
    // Its envelope goes ahead only when its message is rendered and the list's limits let it
    // start now; else it waits for its turn like any other.
    return m_next && IsAhead(*m_next) && m_desk.MayStartNow(*m_next);
}

bool CSessionWorker::TakesNextWhileWaiting() const
{
    return !m_session.Pipelines() && !m_next && !m_desk.Aborted();
}

void CSessionWorker::TakeNext()
{
    // A member taken ahead by an attempt that then waited for the server is still the next
    // one: taking another would skip it for the pass.
    Member next;
    if (m_next || !m_desk.TakeMemberAhead(next))
        return;
    m_rendered = {next.pending.line, Render(next)};
    m_next = std::move(next);
}

bool CSessionWorker::RendersAhead() const
{
    const auto& key = m_source.list.m_pDkimKey;
    return key != nullptr && key->GetType() == platform::CSigningKey::Type::Rsa &&
           !m_session.Pipelines() && !m_next && !m_desk.Aborted();
}

void CSessionWorker::StartRenderingNext()
{
    Member next;
    if (!m_desk.TakeMemberAhead(next))
        return;
    m_nRenderLine = next.pending.line;
    m_renderer.Start([this, next] { return Render(next); });
    m_next = std::move(next);
}

void CSessionWorker::CollectRendered()
{
    if (m_renderer.Pending())
        m_rendered = {m_nRenderLine, m_renderer.Take()};
}

std::unique_ptr<CMailMessage> CSessionWorker::Render(const Member& member) const
{
    auto message = std::make_unique<CMailMessage>();
    std::string unreadable;
    if (!BuildRecipientMessage(*message, m_source.content, m_source.list, member.name,
                               member.pending.address, unreadable, &m_source.fileBodies))
        message.reset();
    return message;
}

bool CSessionWorker::FilesStillThere()
{
    for (const std::string& path : m_source.files)
        if (!platform::FileExists(path))
        {
            m_desk.Log(FormatText(kFileGone, path.c_str()));
            m_strFailure = kFileGoneCause;
            return false;
        }
    return true;
}

void CSessionWorker::DoOneFollowUp()
{
    if (m_followUps.empty())
        return;
    const std::function<void()> followUp = std::move(m_followUps.front());
    m_followUps.erase(m_followUps.begin());
    followUp();
}

void CSessionWorker::DoAllFollowUps()
{
    while (!m_followUps.empty())
        DoOneFollowUp();
}

CSessionWorker::Outcome CSessionWorker::LeavePending(const Member& member)
{
    m_desk.Log(FormatText(kLeftPending, member.pending.address.c_str()));
    m_session.Close();
    return Outcome::LeftPending;
}

#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CMembersAhead.h"
#include "app/CRenderAhead.h"
#include "app/CRenderPool.h"
#include "app/IMailSession.h"
#include "app/ISessionDesk.h"
#include "config/ListInfo.h"
#include "content/MessageContent.h"
#include "mime/CFileBodyCache.h"
#include "mime/CMailMessage.h"

// One mail session's share of a pass: it takes pending members from the run one at a time,
// delivers each one's message over its own connection (opened when a message is due, kept for
// the following ones, opened again after a failure) and hands every outcome back to the run,
// which records it. On a pipelining connection the next member is taken and rendered while
// the current message is on its way, and its envelope follows the current end-of-data mark.
// On a lock-step connection with RSA-signed messages the next member is taken as the current
// message goes out, and its message rendered and signed on a thread of its own meanwhile.
// What only follows a member's status mark (its received count, the job file's save) is done
// in the network waits of the next message, while the server answers; on any other lock-step
// connection the next member is taken and its message rendered in them too.
// On a connection with a window (see IMailSession::Submit) the members' transactions are put
// in flight as there is room, and each member is recorded as its verdict comes in, in order.
class CSessionWorker
{
public:
    // What every message of the run is made of; shared by all workers of the run.
    struct MessageSource
    {
        const MessageContent& content;
        const ListInfo& list;
        CFileBodyCache& fileBodies;            // safe to use from several threads
        const std::vector<std::string>& files; // every attachment and inline file named
        CRenderPool* renderPool = nullptr; // renders and signs ahead; only for a list that signs
    };

    CSessionWorker(IMailSession& session, ISessionDesk& desk, const MessageSource& source)
        : m_session(session), m_desk(desk), m_source(source), m_renderer(source.renderPool)
    {
    }
    CSessionWorker(const CSessionWorker&) = delete;
    CSessionWorker& operator=(const CSessionWorker&) = delete;

    // Delivers members until the run has none left for this session, then ends the connection.
    // False when the session retired early, its member handed back (see ISessionDesk).
    bool Run();

private:
    using Member = ISessionDesk::Member;
    using Outcome = ISessionDesk::Outcome;

    // A member whose transaction is in flight on a connection with a window.
    struct InFlight
    {
        Member member;
        std::string refusal; // a "not now" reply, while the member waits for the server
    };
    using Window = std::deque<InFlight>;

    // A message rendered ahead, for the member of that status line.
    struct Rendered
    {
        std::uint64_t line = 0;
        std::unique_ptr<CMailMessage> message;
    };

    bool NextMember(Member& member);
    // Whether the open connection keeps several transactions in flight.
    bool HasWindow() const { return m_session.IsOpen() && m_session.Window() > 1; }
    // Delivers `member` and the members after it through the connection's window, until the
    // connection ends, a member must wait for the list's limits or none is left. True with the
    // member to deliver next in `member`.
    bool RunWindow(Member& member);
    // One message through the connection's window alone, as on a connection without one;
    // `again` when it is to go again on a new connection.
    bool SendInWindow(CMailMessage& message, bool& again);
    // How PutInFlight ended.
    enum class Put
    {
        Done,           // in flight, or recorded
        WaitsForLimits, // it must wait for the list's limits: it is delivered on its own
        StaysInHand,    // the connection ended: it goes out on the next one
    };
    // Puts the member's transaction into the window, or records why it cannot go.
    Put PutInFlight(Member& member, Window& window);
    // Records the verdict of the oldest transaction in flight. A member refused with "not now"
    // joins `notNow`, which waits for the server once the window is empty.
    void CollectOldest(Window& window, Window& notNow);
    // The members refused with "not now": once the window is empty the connection ends and
    // the run waits for the server, after which they go again (or fail, or stay pending).
    void AfterNotNow(Window& notNow);
    // The next member for the window: one to go again first, else the pass's next one (taken
    // ahead while the window holds others).
    bool NextForWindow(Member& member, bool windowEmpty);
    // Members in flight whose connection ended go again on the next one, before the others.
    void GoAgain(Window& window);
    // Logs why the member's message could not be sent and records its failure.
    void Fail(const Member& member, const std::string& cause);
    // Records the member's outcome once the work still due for the one before is done.
    void RecordNow(const Member& member, Outcome outcome, const std::string& cause = {});
    // Tries the member's message until it has an outcome: again after each wait the server
    // asked for.
    Outcome Deliver(Member& member);
    Outcome Attempt(Member& member, bool& again);
    // Opens the connection when none is open; false with the outcome for the member when that
    // fails (or with `again` after a wait the server asked for).
    bool Connect(const Member& member, Outcome& outcome, bool& again);
    // Connect's work once the run lets the session open (see ISessionDesk::MayOpen).
    bool Open(const Member& member, Outcome& outcome, bool& again);
    // Waits for the list's limits, connects, and takes the message's place; false with the
    // member's outcome (or with `again`) when the message does not start.
    bool StartWithinLimits(Member& member, Outcome& outcome, bool& again);
    // After a "not now" reply: true when the run waited (`again`) or the user aborted during
    // the wait (`outcome`); false when the member fails as before.
    bool WaitedForTheServer(const std::string& reply, const Member& member, Outcome& outcome,
                            bool& again);
    // The member's message: rendered ahead, or now. Null (with a log line) when a file it
    // names cannot be read.
    std::unique_ptr<CMailMessage> TakeMessage(const Member& member);
    // Takes the next member (see TakeNext) for its envelope to follow the current mark; false
    // when there is none to send ahead.
    bool TakeAhead();
    // Whether the next member is taken, and its message rendered, in the network waits of
    // the current one: on a lock-step connection where the render thread does not take it.
    bool TakesNextWhileWaiting() const;
    // Takes the next member ahead of its turn, if one can be (see ISessionDesk) and none is
    // taken yet, and renders its message.
    void TakeNext();
    // Whether the next member's message is rendered while the current one goes out in
    // lock-step on a thread of its own: an RSA signature costs several network waits of a
    // nearby server, and is worth a thread; an Ed25519 one is made in the waits.
    bool RendersAhead() const;
    // Takes the next member, if any, and starts rendering its message on the render thread.
    void StartRenderingNext();
    // The message rendered on the render thread, once it is done, becomes the one rendered
    // ahead.
    void CollectRendered();
    // Builds the member's message; null when it cannot be built (the error is logged when the
    // member's turn comes and it is built again).
    std::unique_ptr<CMailMessage> Render(const Member& member) const;
    // Whether the member's message was rendered ahead (and its envelope may be on its way).
    bool IsAhead(const Member& member) const
    {
        return m_rendered.message && m_rendered.line == member.pending.line;
    }
    // False (with a log line) when a file the message names cannot be read.
    bool FilesStillThere();
    Outcome LeavePending(const Member& member);
    // The work for the network waits: the next piece not done yet, or all that is left.
    void DoOneFollowUp();
    void DoAllFollowUps();

    IMailSession& m_session;
    ISessionDesk& m_desk;
    MessageSource m_source;
    std::optional<Member> m_next;    // the member taken ahead, delivered after the current one
    Rendered m_rendered;             // its message, when it could be rendered
    CRenderAhead m_renderer;         // renders the next member's message in lock-step
    std::uint64_t m_nRenderLine = 0; // the status line of the member m_renderer works for
    std::string m_strFailure;        // why the last attempt failed: the server's reply, or a cause
    // Work for the network waits, not done yet: the follow-ups of the member recorded last,
    // then the take of the next member.
    ISessionDesk::FollowUps m_followUps;
    // Members taken whose transactions went out on a connection that ended before their
    // verdicts came: they go again before any other, in their order.
    std::deque<Member> m_again;
    // The member in hand waits for the list's limits: it is delivered on its own.
    bool m_bOneByOne = false;
    // Members taken for the window ahead of the pass, their messages signed on the run's pool
    // meanwhile; they go after those of m_again.
    CMembersAhead m_ahead{m_desk, m_source.renderPool,
                          [this](const Member& m) { return Render(m); }};
};

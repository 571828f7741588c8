#pragma once

#include <cstddef>
#include <string>

#include "platform/Socket.h"

#include "transport/CTransactionWindow.h"
#include "transport/SessionStep.h"

class CMailMessage;

// The send run's view of the mail server: one connection, opened when a message is due and
// kept for the following ones, a transaction per message, and a cancel check that cuts every
// network wait short. The session says what the server answered; the run decides what that
// means for the recipient.
class IMailSession
{
public:
    virtual ~IMailSession() = default;

    // Asked between the slices of every network wait of the calls below.
    virtual void SetCancelCheck(platform::CancelCheck cancel) = 0;

    virtual bool IsOpen() const = 0;
    // True when the session's certificate checks are turned off (the run warns once).
    virtual bool SkipsCertificateChecks() const = 0;
    // True when the last Open upgraded a plain connection with STARTTLS for its login and went
    // on encrypted although the server's certificate could not be verified (the run warns once).
    virtual bool UpgradedUnverified() const = 0;
    // The login some servers ask for before each connection (POP before SMTP). True when it
    // succeeded or is not asked for; false with the server's refusal or the connection's end
    // in `cause` (empty when nothing more is known).
    virtual bool LoginBeforeOpen(std::string& cause) = 0;
    // Connects, greets and logs in. False with the last response in `response`.
    virtual bool Open(std::string& response) = 0;
    // One mail transaction. On failure the connection stays open; the caller closes it.
    virtual bool Send(CMailMessage& message) = 0;
    // Whether the open connection sends command groups (RFC 2920): the server announced
    // PIPELINING and the list asks for it. Only then is SendAhead of use.
    virtual bool Pipelines() const = 0;
    // One mail transaction whose end-of-data mark carries `next`'s envelope in the same write,
    // so the next message costs no round trip of its own. The outcome is `message`'s alone;
    // NextInFlight then tells whether `next`'s envelope is on its way, and if so the next Send
    // or SendAhead must be for `next`. Close drops such an envelope without completing a
    // message for it.
    virtual bool SendAhead(CMailMessage& message, const CMailMessage& next) = 0;
    virtual bool NextInFlight() const = 0;
    // The transactions the open connection may keep in flight (see Submit): more than 1 only
    // when the list asks for a window and the server offers PIPELINING and CHUNKING.
    virtual int Window() const { return 1; }
    // What the server did not offer of what the list's window needs ("CHUNKING"), empty when
    // it offered everything or the list asks for no window.
    virtual std::string MissingForWindow() const { return {}; }
    // Puts the message's transaction in flight without waiting for the server's replies.
    // False when it is not in flight: a fault of the message found before any byte of it went
    // out (LastResponse says it, the connection stays open), the connection ended while it was
    // written (IsOpen is false, the transactions before it can still be collected), or the
    // cancel check cut the write (WasCancelled).
    virtual bool Submit(CMailMessage& message)
    {
        static_cast<void>(message);
        return false;
    }
    // Waits for the verdict of the oldest transaction in flight; for a refusal LastResponse is
    // its cause. False when none could be had: the connection ended (LastResponse says how,
    // every transaction in flight is forgotten) or the cancel check cut the wait. A verdict
    // may end the connection too (421): the transactions after it are then forgotten.
    virtual bool Collect(CTransactionWindow::Verdict& verdict)
    {
        static_cast<void>(verdict);
        return false;
    }
    // Transactions in flight whose verdict is not collected.
    virtual std::size_t InFlight() const { return 0; }
    // The server's last reply line, or what ended the connection.
    virtual std::string LastResponse() const = 0;
    // Whether the last Open or Send was ended by the cancel check.
    virtual bool WasCancelled() const = 0;
    // Whether the last Open failed because the list's sign-in with its OAuth provider is
    // missing or no longer accepted: no later connection can log in until a person signs in.
    virtual bool SignInLost() const { return false; }
    // Whether the last Send failed because the server had ended a connection that carried a
    // message before, without a word to the new transaction: nothing of it reached the
    // server, so it goes again on a new connection without counting as a failure.
    virtual bool LostBetweenTransactions() const { return false; }
    // The step the last failed LoginBeforeOpen or Open stopped at.
    virtual SessionStep FailedStep() const = 0;
    // Ends the connection without waiting for the server; harmless when none is open.
    virtual void Close() = 0;
};

#pragma once

// A member's transaction as one command group on a pipelining connection (RFC 2920): MAIL,
// every RCPT and DATA in one write, their replies read in order, the text, and the end-of-data
// mark with the next member's envelope behind it, so the next transaction costs no round trip
// of its own. A connection that does not pipeline, and a message whose envelope cannot go as a
// group, go lock-step.

#include "transport/CLockStepTransactions.h"

class CMailMessage;
class CSmtpSession;

class CPipelinedGroup
{
public:
    CPipelinedGroup(CSmtpSession& session, CLockStepTransactions& lockStep);

    // One transaction (see ISmtpTransactions::SendMessage); `next`, when given, has its
    // envelope sent behind this message's text (see Ahead).
    bool Send(CMailMessage& message, const CMailMessage* next);
    // Whether the envelope of the message after the last one sent is on its way, whatever
    // became of the connection since.
    bool Ahead() const { return m_nAheadRecipients > 0; }
    // The connection ended: no envelope is on its way.
    void Forget() { m_nAheadRecipients = 0; }

private:
    // Reads the replies to MAIL, `recipients` RCPT and DATA in order; true when every one
    // accepts. A refused transaction whose DATA was still answered 354 ends the connection.
    bool ReadEnvelopeReplies(int recipients);
    // Ends the connection without a word: the server may be reading message text.
    void Drop();

    CSmtpSession& m_session;           // non-owning: the session this way sends over
    CLockStepTransactions& m_lockStep; // non-owning: its steps, and the way it falls back to
    int m_nAheadRecipients = 0;        // RCPTs of the envelope sent ahead, 0: none on its way
};

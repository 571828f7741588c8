#pragma once

// A window of whole transactions in flight on a connection whose server announced PIPELINING
// and CHUNKING (RFC 2920, RFC 3030): each transaction's MAIL, every RCPT and its text in BDAT
// chunks go out at once without waiting for a reply, and the replies are read later, each
// settling only the command it answers (CTransactionWindow keeps what every command is owed).

#include <cstddef>
#include <string>

#include "platform/Socket.h"

#include "transport/CTransactionWindow.h"

class CMailMessage;
class CSmtpSession;

class CWindowTransactions
{
public:
    using Verdict = CTransactionWindow::Verdict;

    explicit CWindowTransactions(CSmtpSession& session);

    // A new connection, with the settings' window: nothing is owed.
    void Reset(int window);
    // The transactions the connection may keep in flight: the settings' window when the server
    // announced PIPELINING and CHUNKING (and pipelining is asked for), else 1. A server that
    // refused BDAT all the same gets DATA on this object's later connections.
    int Size() const;
    // What the server did not announce of what a window needs ("CHUNKING", "PIPELINING and
    // CHUNKING"); empty when it announced both or the settings ask for no window.
    std::string Missing() const;

    // Puts one transaction in flight: MAIL, every RCPT, and the message text in BDAT chunks,
    // the last one with LAST, written at once without waiting for a reply. False when it is
    // not in flight: a fault of the message found before any byte of it was written (the
    // reason is the last response, the connection stays open), or the connection ended while
    // writing (the session is then closed; the replies of the transactions before it can
    // still be collected). A transaction written behind others starts with RSET.
    bool Submit(CMailMessage& message);
    // Reads replies until the oldest transaction in flight has its verdict; its cause, for a
    // refusal, is the last response then. A transaction not taken is followed by RSET. False
    // when no verdict could be had (the connection ended, the reply was malformed or fits no
    // command owed, a reply came beyond the last one owed, a time-out or the cancel check cut
    // the wait): the last response names why ("Protocol fault: ..." for replies out of step
    // with the commands), the connection is closed and every transaction still in flight is
    // forgotten. A 421 reply is a verdict that ends the connection: the transactions after it
    // are forgotten too. So is a chunk answered as an unknown command (500, 502): the
    // message goes again (Again, with the reason as the last response), and later
    // connections of this object send with DATA.
    bool Collect(Verdict& verdict);
    // Transactions in flight whose verdict is not collected yet.
    std::size_t InFlight() const { return m_window.Transactions(); }
    // Reads the replies still owed (an RSET's, or those of transactions whose verdicts no one
    // collected) before anything else is said; false when the connection ended meanwhile.
    bool Settle();
    // On a connection with a window that is owed nothing: whether the server said something
    // all the same. It is read and the connection ends; true, with the protocol fault as the
    // last response, unless it was the server's 421 farewell (RFC 5321 section 3.8).
    bool SaidMoreThanOwed();
    // The connection ended: nothing is owed.
    void Forget();

private:
    // Reads the reply the window is owed next, accepting or not; false when none came whole and
    // well-formed (the replies are then out of step with the commands).
    bool ReadOwedReply();
    // Whether the reply just read fits the command the window owes it next; otherwise the last
    // response names the protocol fault.
    bool FitsWindow();
    // Writes the command group held, then a BDAT command with `chunk`.
    bool WriteChunk(std::string chunk, bool last);
    // Ends the connection without a word: the server may be reading message text.
    void Drop();

    CSmtpSession& m_session;     // non-owning: the session this way sends over
    CTransactionWindow m_window; // the replies owed
    int m_nWindow = 1;           // transactions in flight the settings ask for
    // Learnt on a connection, kept for the later ones: the server answered a chunk as an
    // unknown command.
    bool m_bChunkingRefused = false;
    // The cancel check of the window's reads: after an abort, the replies of the transactions
    // in flight are waited for a little all together.
    platform::CancelCheck m_windowCancel;
    std::string m_strOutbox; // commands not yet handed to the socket
};

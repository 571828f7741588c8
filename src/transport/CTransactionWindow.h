#pragma once

#include <deque>
#include <string>

// The replies a connection is owed for the transactions it keeps in flight (RFC 2920 command
// groups of MAIL, RCPT and the BDAT chunks of RFC 3030), matched to them in order, and each
// transaction's verdict once its last reply is in. Holds no socket: the connection reads the
// replies and hands over their codes and texts.
//
// Every command written is owed exactly one reply, and a reply settles only the command it
// fits: one that comes when nothing is owed, or whose enhanced status code (RFC 2034, when the
// server announced ENHANCEDSTATUSCODES) names another kind of command, is taken by none, and
// the connection ends as out of step with its server.
//
// The verdict of a transaction rests on its own replies. Its message was taken when every
// recipient was accepted and its last chunk was answered 250. A MAIL answered 503 ("nested
// MAIL") found the server holding a transaction open that is not this one: the recipients and
// text that follow went into that transaction, whatever it answered them, so the message is
// never taken as this member's; it goes again. The connection says RSET after every
// transaction that was not taken, so that the ones written after it start from a clean state.
class CTransactionWindow
{
public:
    enum class Verdict
    {
        Accepted, // the server took the message
        Refused,  // a refusal of the transaction's own (the first one is the cause)
        Again,    // its text went into a transaction not its own, or was not read: send it again
    };

    // Whether the server announced ENHANCEDSTATUSCODES (RFC 2034): its replies are then judged
    // by their enhanced codes too.
    void ExpectEnhancedCodes(bool enhanced) { m_bEnhancedCodes = enhanced; }

    // A transaction written: MAIL, `recipients` RCPT and `chunks` BDAT commands, the last one
    // with LAST. `abandoned`: its text could not be completed and an RSET follows it; its
    // replies are read and its verdict is a refusal with `cause`.
    void AddTransaction(int recipients, int chunks, bool abandoned = false, std::string cause = {});
    // An RSET written after a failed transaction.
    void AddReset();
    // Transactions whose verdict is not in yet (RSETs not counted).
    std::size_t Transactions() const { return m_nTransactions; }
    bool Empty() const { return m_owed.empty(); }
    // The command whose reply comes next, as log texts name it ("MAIL FROM", "RCPT TO",
    // "BDAT"), or null when none is owed.
    const char* Awaiting() const;
    // Whether the reply can be the one owed next: something is owed, and with enhanced codes a
    // success names that kind of command (RFC 3463 section 3: X.1.x, the addressing subject,
    // for MAIL and RCPT; another for a chunk of the message).
    bool Fits(int code, const std::string& reply) const;
    // Whether the reply says the server does not know BDAT (500, 502: RFC 5321 section 4.2.4)
    // although it is a chunk's: the chunk's octets were then read as commands.
    bool RefusesChunking(int code) const;
    // Takes the next reply owed, when it fits (see Fits; one that does not is taken by no
    // command, and the answer is false). True when it was the last one of a transaction: its
    // verdict, and for a refusal its cause (the first refusing reply), are then set. An RSET's
    // reply never completes a transaction.
    bool Take(int code, const std::string& reply, Verdict& verdict, std::string& cause);
    // Forgets every reply owed (the connection ended).
    void Clear();

private:
    enum class Step
    {
        Mail,
        Rcpt,
        Chunk,
        LastChunk,
        Reset,
    };
    struct Owed
    {
        Step step;
        bool abandoned = false;
        std::string cause; // of an abandoned transaction
    };

    // The verdict of the transaction whose last reply was just taken.
    Verdict Decide(std::string& cause);

    std::deque<Owed> m_owed;
    std::size_t m_nTransactions = 0;
    // RSETs owed: while one is, a MAIL answered 503 was refused for an earlier transaction's
    // state.
    int m_nResetsOwed = 0;
    bool m_bEnhancedCodes = false; // see ExpectEnhancedCodes
    // The replies of the transaction under way.
    bool m_bMailOutOfSequence = false; // MAIL answered 503 while an RSET was owed
    bool m_bRecipientRefused = false;
    bool m_bLastChunkAccepted = false;
    std::string m_strFirstRefusal;
    bool m_bAbandoned = false;
    std::string m_strAbandonCause;
};

#pragma once

#include <deque>
#include <string>

// The replies a connection is owed for the transactions it keeps in flight (RFC 2920 command
// groups of MAIL, RCPT and the BDAT chunks of RFC 3030), matched to them in order, and each
// transaction's verdict once its last reply is in. Holds no socket: the connection reads the
// replies and hands over their codes and texts.
//
// The verdict of a transaction rests on its own replies. Its message was taken when every
// recipient was accepted and its last chunk was answered 250. A server whose earlier
// transaction failed may still hold that one open when the next MAIL arrives ("503 nested
// MAIL"): the recipients and text that follow then join the open transaction, whose sender is
// the same, so the message is delivered all the same when its last chunk is accepted; when it
// is not, nothing was tried for the transaction itself, and its member goes again. The
// connection says RSET after every failed transaction, so that the ones written after it
// start from a clean state.
class CTransactionWindow
{
public:
    enum class Verdict
    {
        Accepted, // the server took the message
        Refused,  // a refusal of the transaction's own (the first one is the cause)
        Again,    // refused for a state an earlier failed transaction left: send it again
    };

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
    // Takes the next reply owed. True when it was the last one of a transaction: its verdict,
    // and for a refusal its cause (the first refusing reply), are then set. An RSET's reply
    // never completes a transaction.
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
    // The replies of the transaction under way.
    bool m_bMailOutOfSequence = false; // MAIL answered 503 while an RSET was owed
    bool m_bRecipientRefused = false;
    bool m_bLastChunkAccepted = false;
    std::string m_strFirstRefusal;
    bool m_bAbandoned = false;
    std::string m_strAbandonCause;
};

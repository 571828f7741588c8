#pragma once

// SMTP client of the send engine: RFC 5321 (HELO/EHLO, MAIL, RCPT, DATA, QUIT), the AUTH
// exchange of RFC 4954 with the SASL mechanisms of ISaslMechanism, STARTTLS (RFC 3207),
// TLS from the first byte (RFC 8314), command pipelining (RFC 2920) and, with CHUNKING
// (RFC 3030), a window of whole transactions in flight.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "transport/CLineSocket.h"
#include "transport/CMailSession.h"
#include "transport/CTransactionWindow.h"
#include "transport/ISaslMechanism.h"
#include "transport/MailSettings.h"
#include "transport/SmtpLoginMode.h"

class CMailMessage;

class CSmtpConnection : public CMailSession
{
public:
    // Reply time-out before Open sets the list's: 60 seconds.
    static constexpr unsigned kDefaultTimeoutMs = 60000;
    // Message pieces up to this size are gathered before sending: four 4 KiB pages, enough for
    // a header block and a short body in one write.
    static constexpr std::size_t kCoalesceBytes = 16 * 1024;
    // The greeting name that is looked up at each connection (see GreetingName).
    static constexpr const char* kAutoGreetingName = "auto";

    CSmtpConnection() { m_nTimeoutMs = kDefaultTimeoutMs; }
    ~CSmtpConnection() override;

    // Connects, greets and logs in with the settings. Empty text on success; otherwise the
    // last response followed by one blank, never empty.
    std::string Open(const SmtpSettings& settings);
    // One mail transaction. On failure the connection stays open; the caller closes it.
    bool SendMessage(CMailMessage& message);
    // One mail transaction on a pipelining connection (see Pipelines): its envelope (MAIL,
    // every RCPT, DATA) goes out as one group unless it already followed the previous message,
    // and `next`'s envelope, when given, follows this message's end-of-data mark in the same
    // write (RFC 2920 section 3.1), so the next transaction costs no round trip of its own.
    // EnvelopeAhead then tells whether it went out; the next call must be for that message.
    // Each message's outcome comes from its own replies only. Whenever the server could be
    // left ready to take message text for a transaction that must not be completed, the
    // connection is dropped without another byte (no end-of-data mark, no QUIT), which aborts
    // that transaction at the server (RFC 5321 section 3.8).
    bool SendMessage(CMailMessage& message, const CMailMessage* next);
    // Whether the last SendMessage found the connection ended by the server before any reply to
    // its MAIL FROM, on a connection that had carried a transaction before (a server that
    // closes idle connections): nothing of the message reached the server, and it may go
    // again on a new connection.
    bool LostBetweenTransactions() const { return m_bLostBetweenTransactions; }
    // Whether the connection sends command groups: the settings ask for it and the server's
    // EHLO reply announced PIPELINING.
    bool Pipelines() const { return m_bConnected && m_bPipelining; }
    // Whether the envelope of the message after the last one sent is on its way.
    bool EnvelopeAhead() const { return m_bConnected && m_nAheadRecipients > 0; }
    // The transactions the connection may keep in flight (see Submit): the settings' window
    // when the server announced PIPELINING and CHUNKING, else 1.
    // A server that refused BDAT all the same gets DATA on this object's later connections.
    int Window() const { return Pipelines() && m_bChunking && !m_bChunkingRefused ? m_nWindow : 1; }
    // What the server did not announce of what a window needs ("CHUNKING", "PIPELINING and
    // CHUNKING"); empty when it announced both or the settings ask for no window.
    std::string MissingForWindow() const;
    // Puts one transaction in flight on a connection with a window: MAIL, every RCPT, and the
    // message text in BDAT chunks, the last one with LAST, written at once without waiting for
    // a reply. False when it is not in flight: a fault of the message found before any byte of
    // it was written (the reason is the last response, the connection stays open), or the
    // connection ended while writing (IsConnected is then false; the replies of the
    // transactions before it can still be collected). Once the server answered a MAIL with 503
    // (it keeps a failed transaction open), a transaction behind others starts with RSET.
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
    bool Collect(CTransactionWindow::Verdict& verdict);
    // Transactions in flight whose verdict is not collected yet.
    std::size_t InFlight() const { return m_window.Transactions(); }
    // Why the server's certificate could not be verified when the last Open upgraded a plain
    // connection for its login (STARTTLS announced, TLS not required) and went on encrypted
    // all the same; empty when it was verified or no such upgrade was made.
    const std::string& UnverifiedUpgrade() const { return m_strUnverifiedUpgrade; }
    // Whether the last Open failed because the server refused the login's access token (a
    // bearer login answered with a refusal): a new token may be accepted.
    bool TokenRefused() const { return m_bTokenRefused; }
    // Sends QUIT without waiting for the reply (when connected) and closes the socket.
    bool Close();
    // Sends QUIT and waits for its 221 (when connected), then closes the socket.
    bool QuitAndWait();

    // The HELO/EHLO argument of the last connection, or as set. "auto" (the default, and what
    // settings without a greeting name leave) greets every connection with this machine's
    // fully-qualified name, or without one with the connection's local address literal.
    const std::string& GreetingName() const { return m_strGreetingName; }
    void SetGreetingName(const std::string& name)
    {
        m_strGreetingName = name;
        m_bAutoGreetingName = name == kAutoGreetingName;
    }

protected:
    // Reads one reply; true when the code of its last line is expectedCode (RFC 5321 section
    // 4.2.1). A reply whose lines carry different codes is malformed and fails. On failure the
    // last response holds the reply's last line (or the whole malformed reply on one line).
    virtual bool ReadReply(int expectedCode);

    bool Connect(const SmtpSettings& settings);
    bool Helo(const std::string& name);
    // EHLO and its 250 reply, without the login step.
    bool SendEhlo(const std::string& name);
    // EHLO, the upgrade for a login where the server offers STARTTLS, and the login step.
    bool Ehlo(const std::string& name, const SmtpSettings& settings);
    // The AUTH=2 login: the mechanism chosen from the settings and the server's offer.
    bool SaslLogin(const SmtpSettings& settings);
    // One AUTH exchange (RFC 4954 section 4): the command with the mechanism's initial
    // response, then its response to each 334 challenge until the server's verdict.
    bool Authenticate(ISaslMechanism& mechanism, std::string_view secret);
    bool AuthLoginPlain(const std::string& user, const std::string& password);

    // Runs one transaction's send and keeps what LostBetweenTransactions tells of it.
    bool CountedTransaction(const std::function<bool()>& send);
    // The two-argument SendMessage without that bookkeeping.
    bool SendGroup(CMailMessage& message, const CMailMessage* next);
    // The steps of one transaction; SendMessage runs them in order. An address goes out in its
    // wire form (an A-label domain, a UTF-8 local part only where the server takes SMTPUTF8);
    // `smtpUtf8` adds the SMTPUTF8 parameter (RFC 6531 section 3.4).
    // `size`, when not 0, is declared with the SIZE parameter (RFC 1870 section 3).
    bool MailFrom(const std::string& address, bool smtpUtf8 = false, std::uint64_t size = 0);
    bool RcptTo(const std::string& address);
    bool StartData();
    // Sends message text; small pieces are held back and sent with the next ones.
    bool SendData(std::string_view piece);
    bool FlushData();
    // Sends the end-of-data mark, with `following` (the next envelope) in the same write, and
    // reads the verdict.
    bool EndData(std::string_view following = {});

    bool SendCommand(const std::string& command);

    // The envelope of a message as one command group, empty when an address is unsafe.
    std::string EnvelopeGroup(const CMailMessage& message, std::uint64_t size);
    // MAIL and every RCPT of a message as one command group in `group`, with the count of
    // RCPTs; why an address cannot go (or that there is no recipient), empty when all can.
    std::string EnvelopeCommands(const CMailMessage& message, std::uint64_t size,
                                 std::string& group, int& recipients) const;
    // The parameters of MAIL FROM: SIZE (when size is not 0), then SMTPUTF8.
    static std::string MailParameters(bool smtpUtf8, std::uint64_t size);
    // With SIZE announced: the message's size in `size`, and whether it is within the server's
    // limit. Without: true, size 0 (no parameter).
    bool SizeFits(const CMailMessage& message, std::uint64_t& size) const;
    // SizeFits; false with the reason as the last response.
    bool FitsServer(const CMailMessage& message, std::uint64_t& size);
    // Why a message's addresses that are not ASCII cannot be sent (empty when they can), and in
    // `utf8` whether one of them needs SMTPUTF8.
    std::string MessageAddressFault(const CMailMessage& message, bool& utf8) const;
    // Reads the replies to MAIL, `recipients` RCPT and DATA in order; true when every one
    // accepts. A refused transaction whose DATA was still answered 354 ends the connection.
    bool ReadEnvelopeReplies(int recipients);
    // Ends the connection without a word: the server may be reading message text.
    void Drop();
    // Reads the reply the window is owed next, accepting or not; false when none came whole and
    // well-formed (the replies are then out of step with the commands).
    bool ReadOwedReply();
    // Reads the replies the window is still owed (an RSET's, or those of transactions whose
    // verdicts no one collected); false when the connection ended meanwhile.
    bool SettleWindow();
    // Whether the reply just read fits the command the window owes it next; otherwise the last
    // response names the protocol fault.
    bool FitsWindow();
    // On a connection with a window that is owed nothing: whether the server said something
    // all the same. It is read and the connection ends; true, with the protocol fault as the
    // last response, unless it was the server's 421 farewell (RFC 5321 section 3.8).
    bool SaidMoreThanOwed();
    // Writes the command group `m_strOutbox` holds, then a BDAT command with `chunk`.
    bool WriteChunk(std::string chunk, bool last);

    // The session skeleton's SMTP parts.
    bool ReadGreeting() override;
    // The greeting name "auto" becomes this machine's name or the local address literal.
    void Greeted() override;
    // RFC 3207 section 4: EHLO, STARTTLS announced and accepted with 220.
    bool RequestTls() override;
    // STARTTLS and its 220; false with the server's refusal (or what else ended the wait) as
    // the last response.
    bool AskStartTls();
    // The upgrade of a plain connection for its login: STARTTLS, the handshake (a certificate
    // that fails the checks is noted, see UnverifiedUpgrade), and EHLO again.
    bool UpgradeForLogin();
    void QuitAndClose() override;
    std::string NoConnectionText() const override { return {}; }
    // A failed send ends the connection (the server's view of the session is unknown).
    bool SendFailed(platform::SocketStop why) override;

    std::string m_strGreetingName = kAutoGreetingName;
    bool m_bAutoGreetingName = true; // the name follows the machine and the connection
    std::string m_strMachineName;    // fully-qualified, looked up once; empty: none
    bool m_bMachineNameKnown = false;
    ReadOutcome m_lastOutcome = ReadOutcome::Complete; // of the last reply read
    int m_nLastCode = -1;              // of the last well-formed reply read, else -1
    std::string m_strOutbox;           // message text not yet handed to the socket
    bool m_bDataAtLineStart = false;   // the message text sent so far ends with CR LF
    bool m_bPipelining = false;        // PIPELINING asked for and announced by the server
    bool m_bPipeliningOffered = false; // the server's EHLO reply announced PIPELINING
    bool m_bChunking = false;          // the server's EHLO reply announced CHUNKING (RFC 3030)
    bool m_bEnhancedCodes = false;     // ... and ENHANCEDSTATUSCODES (RFC 2034)
    // Learnt on a connection, kept for the later ones: the server answered a chunk as an
    // unknown command.
    bool m_bChunkingRefused = false;
    int m_nWindow = 1;           // transactions in flight the settings ask for
    CTransactionWindow m_window; // the replies owed for them
    // The cancel check of the window's reads: after an abort, the replies of the transactions
    // in flight are waited for a little all together (see kEndOfDataAbortGraceMs).
    platform::CancelCheck m_windowCancel;
    bool m_bAskPipelining = false;      // the settings ask for command groups
    bool m_bSmtpUtf8 = false;           // the server's EHLO reply announced SMTPUTF8 (RFC 6531)
    bool m_bSizeAnnounced = false;      // the server's EHLO reply announced SIZE (RFC 1870)
    std::uint64_t m_nSizeLimit = 0;     // the largest message it takes; 0: no fixed limit
    std::string m_strUnverifiedUpgrade; // see UnverifiedUpgrade
    int m_nAheadRecipients = 0;         // RCPTs of the envelope sent ahead, 0: none on its way
    int m_nTransactions = 0;            // SendMessage calls on this connection
    bool m_bSilentAtMail = false;       // the server said nothing to the last MAIL FROM
    bool m_bLostBetweenTransactions = false; // see LostBetweenTransactions
    bool m_bTokenRefused = false;            // see TokenRefused
    // The transaction's command whose reply is awaited, for a connection that ends without
    // one; null while the session is opened (its failures keep their own texts).
    const char* m_pszAwaiting = nullptr;

private:
    bool SendLockStep(CMailMessage& message);
    // The address's wire form; false, with the reason as the last response, when it has none.
    bool EnvelopeAddress(const std::string& address, std::string& wire);
};

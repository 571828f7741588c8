#pragma once

// The SMTP session under the transactions: RFC 5321 connection, greeting, HELO/EHLO and QUIT,
// STARTTLS (RFC 3207) or TLS from the first byte (RFC 8314), what the server's EHLO reply
// announces, the AUTH exchange of RFC 4954 with the SASL mechanisms of ISaslMechanism, and the
// reading of one reply. The ways of sending a member's transaction (CLockStepTransactions,
// CPipelinedGroup, CWindowTransactions) write their commands and read their replies through it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Socket.h"

#include "transport/CLineSocket.h"
#include "transport/CMailSession.h"
#include "transport/ISaslMechanism.h"
#include "transport/MailSettings.h"
#include "transport/SmtpExtensions.h"

class CSmtpSession : public CMailSession
{
public:
    // Reply time-out before Open sets the list's: 60 seconds.
    static constexpr unsigned kDefaultTimeoutMs = 60000;
    // The greeting name that is looked up at each connection (see GreetingName).
    static constexpr const char* kAutoGreetingName = "auto";
    // The commands of a transaction whose reply is awaited, as the text of a connection that
    // ends without one names them ("Connection closed by the server, no reply to RCPT TO").
    // Arrays, so that each is one object with one address in every file that awaits it: a
    // silent end at this MAIL FROM is told by the address (see Await), whichever way of
    // sending said it.
    static constexpr char kAwaitingMail[] = "MAIL FROM";
    static constexpr char kAwaitingRcpt[] = "RCPT TO";
    static constexpr char kAwaitingData[] = "DATA";
    static constexpr char kAwaitingEnd[] = "the end of the message";

    CSmtpSession() { m_nTimeoutMs = kDefaultTimeoutMs; }
    ~CSmtpSession() override;

    // Connects, greets and logs in with the settings. Empty text on success; otherwise the
    // last response followed by one blank, never empty.
    std::string Open(const SmtpSettings& settings);
    // Sends QUIT without waiting for the reply (when connected) and closes the socket.
    bool Close();
    // Sends QUIT and waits for its 221 (when connected), then closes the socket.
    bool QuitAndWait();

    // Why the server's certificate could not be verified when the last Open upgraded a plain
    // connection for its login (STARTTLS announced, TLS not required) and went on encrypted
    // all the same; empty when it was verified or no such upgrade was made.
    const std::string& UnverifiedUpgrade() const { return m_strUnverifiedUpgrade; }
    // Whether the last Open failed because the server refused the login's access token (a
    // bearer login answered with a refusal): a new token may be accepted.
    bool TokenRefused() const { return m_bTokenRefused; }

    // The HELO/EHLO argument of the last connection, or as set. "auto" (the default, and what
    // settings without a greeting name leave) greets every connection with this machine's
    // fully-qualified name, or without one with the connection's local address literal.
    const std::string& GreetingName() const { return m_strGreetingName; }
    void SetGreetingName(const std::string& name)
    {
        m_strGreetingName = name;
        m_bAutoGreetingName = name == kAutoGreetingName;
    }

    // What the ways of sending use of the open session.
    // The server's announcements in its last EHLO reply.
    const SmtpExtensions& Extensions() const { return m_extensions; }
    // Whether the settings ask for command groups, and whether the session sends them: asked
    // for and announced (RFC 2920).
    bool AsksPipelining() const { return m_bAskPipelining; }
    bool Pipelining() const { return m_bPipelining; }
    // Reads one reply; true when the code of its last line is expectedCode (RFC 5321 section
    // 4.2.1). A reply whose lines carry different codes is malformed and fails. On failure the
    // last response holds the reply's last line (or the whole malformed reply on one line).
    virtual bool ReadReply(int expectedCode);
    // The transaction's command whose reply is awaited next (one of the kAwaiting texts, or
    // another's), for a connection that ends without one; null: the session's own. Only
    // kAwaitingMail itself marks a silent end as one at a lock-step or grouped MAIL FROM.
    void Await(const char* command) { m_pszAwaiting = command; }
    // Of the last reply read: how its read ended, and its code when it was well-formed (-1).
    ReadOutcome LastOutcome() const { return m_lastOutcome; }
    int LastCode() const { return m_nLastCode; }
    const std::string& Response() const { return m_strLastResponse; }
    void SetResponse(std::string text) { m_strLastResponse = std::move(text); }
    bool SendCommand(std::string_view command) { return SendText(command); }
    using CMailSession::SendText;
    // Ends the connection without a word: the server may be reading message text.
    void Drop();
    // A new operation starts: no cancel check has cut it yet.
    void ClearCancelled() { m_bCancelled = false; }
    // The server heard nothing of a transaction's MAIL FROM: its write failed.
    void NoteSilentAtMail() { m_bSilentAtMail = true; }
    // Whether bytes are waiting that no command asked for yet.
    bool HasReplyWaiting() { return m_socket.HasBytesWaiting(); }
    // The cancel check of the waits for a verdict once the message is on its way: after an
    // abort it still waits a little (see kEndOfDataAbortGraceMs in the source).
    platform::CancelCheck VerdictCancelCheck() const;
    // The cancel check of the reads from now on, and back to the one set by SetCancelCheck.
    void UseCancelCheck(platform::CancelCheck check) { m_socket.SetCancelCheck(std::move(check)); }
    void RestoreCancelCheck() { m_socket.SetCancelCheck(m_cancel); }

protected:
    // Whether the open session has a reply waiting that no command asked for (the ways of
    // sending judge it); such a session is not open. The session alone never has one.
    virtual bool SaidMoreThanOwed() { return false; }
    // Called when Drop ends the connection: whatever was on its way is forgotten.
    virtual void Dropped() {}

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
    int m_nLastCode = -1;               // of the last well-formed reply read, else -1
    bool m_bAskPipelining = false;      // the settings ask for command groups
    bool m_bPipelining = false;         // PIPELINING asked for and announced by the server
    SmtpExtensions m_extensions;        // announced in the last EHLO reply
    std::string m_strUnverifiedUpgrade; // see UnverifiedUpgrade
    bool m_bSilentAtMail = false;       // the server said nothing to the last MAIL FROM
    bool m_bTokenRefused = false;       // see TokenRefused
    // The transaction's command whose reply is awaited, for a connection that ends without
    // one; null while the session is opened (its failures keep their own texts).
    const char* m_pszAwaiting = nullptr;
};

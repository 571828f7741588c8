#pragma once

// SMTP client of the send engine: the session (CSmtpSession: connection, greeting, TLS, EHLO,
// login) and the ways of sending members' transactions over it, one for each kind of
// connection: lock-step (RFC 5321), command groups (RFC 2920) and, with CHUNKING (RFC 3030), a
// window of whole transactions in flight.

#include <cstddef>
#include <functional>
#include <string>

#include "transport/CLockStepTransactions.h"
#include "transport/CPipelinedGroup.h"
#include "transport/CSmtpSession.h"
#include "transport/CWindowTransactions.h"
#include "transport/ISmtpTransactions.h"
#include "transport/MailSettings.h"

class CMailMessage;

class CSmtpConnection : public CSmtpSession, public ISmtpTransactions
{
public:
    CSmtpConnection();
    ~CSmtpConnection() override;

    // Connects, greets and logs in with the settings. Empty text on success; otherwise the
    // last response followed by one blank, never empty.
    std::string Open(const SmtpSettings& settings);

    bool SendMessage(CMailMessage& message) override;
    bool SendMessage(CMailMessage& message, const CMailMessage* next) override;
    bool LostBetweenTransactions() const override { return m_bLostBetweenTransactions; }
    bool Pipelines() const override { return m_bConnected && m_bPipelining; }
    bool EnvelopeAhead() const override { return m_bConnected && m_group.Ahead(); }
    int Window() const override { return m_window.Size(); }
    std::string MissingForWindow() const override { return m_window.Missing(); }
    bool Submit(CMailMessage& message) override { return m_window.Submit(message); }
    bool Collect(Verdict& verdict) override { return m_window.Collect(verdict); }
    std::size_t InFlight() const override { return m_window.InFlight(); }

    // Sends QUIT without waiting for the reply (when connected) and closes the socket. With
    // an envelope on its way the connection is dropped instead: QUIT would join its text.
    bool Close();
    // Reads the replies a window is still owed, sends QUIT and waits for its 221 (when
    // connected), then closes the socket.
    bool QuitAndWait();

protected:
    // The steps of a lock-step transaction, for the programs that drive one by hand.
    CLockStepTransactions& LockStep() { return m_lockStep; }

    bool SaidMoreThanOwed() override { return m_window.SaidMoreThanOwed(); }
    void Dropped() override;
    void QuitAndClose() override { QuitAndWait(); }

private:
    // Runs one transaction's send and keeps what LostBetweenTransactions tells of it.
    bool CountedTransaction(const std::function<bool()>& send);

    CLockStepTransactions m_lockStep;
    CPipelinedGroup m_group;
    CWindowTransactions m_window;
    int m_nTransactions = 0;                 // SendMessage calls on this connection
    bool m_bLostBetweenTransactions = false; // see LostBetweenTransactions
};

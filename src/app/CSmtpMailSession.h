#pragma once

#include <string>

#include "app/COAuthTokens.h"
#include "app/IMailSession.h"
#include "config/ListInfo.h"
#include "transport/CSendSmtpConnection.h"

// The mail session over the list's SMTP server: the engine's SMTP connection, with the
// POP-before-SMTP login for lists that ask for one. The only place where the send run meets
// the transport. A list that signs in with OAuth logs in with the run's access tokens.
class CSmtpMailSession : public IMailSession
{
public:
    // `tokens`, shared by the run's sessions, is required for a list with [OAUTH].
    explicit CSmtpMailSession(const ListInfo& list, COAuthTokens* tokens = nullptr)
        : m_list(list), m_pTokens(tokens)
    {
    }

    void SetCancelCheck(platform::CancelCheck cancel) override;
    bool IsOpen() const override { return m_smtp.IsConnected(); }
    bool SkipsCertificateChecks() const override;
    bool UpgradedUnverified() const override { return !m_smtp.UnverifiedUpgrade().empty(); }
    bool LoginBeforeOpen(std::string& cause) override;
    bool Open(std::string& response) override;
    bool Send(CMailMessage& message) override { return m_smtp.SendMessage(message); }
    bool Pipelines() const override { return m_smtp.Pipelines(); }
    bool SendAhead(CMailMessage& message, const CMailMessage& next) override
    {
        return m_smtp.SendMessage(message, &next);
    }
    bool NextInFlight() const override { return m_smtp.EnvelopeAhead(); }
    int Window() const override { return m_smtp.Window(); }
    std::string MissingForWindow() const override { return m_smtp.MissingForWindow(); }
    bool Submit(CMailMessage& message) override { return m_smtp.Submit(message); }
    bool Collect(CTransactionWindow::Verdict& verdict) override { return m_smtp.Collect(verdict); }
    std::size_t InFlight() const override { return m_smtp.InFlight(); }
    std::string LastResponse() const override { return m_smtp.LastResponse(); }
    bool WasCancelled() const override { return m_bTokenCancelled || m_smtp.WasCancelled(); }
    bool LostBetweenTransactions() const override { return m_smtp.LostBetweenTransactions(); }
    bool SignInLost() const override { return m_bSignInLost; }
    SessionStep FailedStep() const override { return m_failedStep; }
    void Close() override { m_smtp.Close(); }

private:
    // Puts the access token into the settings; false with the reason in `response`.
    bool TakeToken(COAuthTokens::Result result, std::string& reason, std::string& response);

    const ListInfo& m_list;  // non-owning: the list outlives the run
    COAuthTokens* m_pTokens; // non-owning, shared; null without [OAUTH]
    bool m_bSignInLost = false;
    bool m_bTokenCancelled = false;
    platform::CancelCheck m_cancel;
    CSendSmtpConnection m_smtp;
    SessionStep m_failedStep = SessionStep::Open; // of the last failed login or open
};

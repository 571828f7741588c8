#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "platform/CLockFile.h"
#include "platform/Socket.h"

#include "app/COAuthTokenStore.h"
#include "config/ListInfo.h"
#include "transport/COAuthClient.h"

// The access tokens of one run's bearer logins, shared by all its sessions: got before the
// first connection, kept while they are valid, renewed shortly before they expire and at once
// when the server refuses one. A token comes from the list's TOKENCOMMAND, or from the
// provider's token endpoint with the refresh token of the list's sign-in (a new refresh token
// is stored before the access token it came with is used, so a kill never leaves the list
// without a valid one) or with the client's own credentials.
class COAuthTokens
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Result
    {
        Ok,
        SignInNeeded, // no sign-in, or the provider no longer accepts it: the run stops
        Unreachable,  // no token this time (the provider, the helper): counted like a failed
                      // connection
        Cancelled,
    };

    // `client` talks to the provider (the tests give one with a fake transport).
    COAuthTokens(const ListInfo& list, const std::string& dataDir, COAuthClient client);
    // The client of the list's [OAUTH] settings.
    COAuthTokens(const ListInfo& list, const std::string& dataDir);

    // A token to log in with, valid for a while yet. `reason` says why there is none; it never
    // holds a secret.
    Result Current(std::string& token, std::string& reason, const platform::CancelCheck& cancel);
    // The server refused `refused`: a new token, unless another session has renewed it since.
    Result Renew(const std::string& refused, std::string& token, std::string& reason,
                 const platform::CancelCheck& cancel);

    // The time source, for the tests.
    void SetClock(std::function<Clock::time_point()> now) { m_now = std::move(now); }
    // How the run waits before asking the provider again: false when the cancel check ended
    // the wait. The tests give one that does not sleep.
    using Wait = std::function<bool(std::chrono::milliseconds, const platform::CancelCheck&)>;
    void SetWait(Wait wait) { m_wait = std::move(wait); }

private:
    Result Fetch(std::string& reason, const platform::CancelCheck& cancel);
    Result FromCommand(std::string& reason, const platform::CancelCheck& cancel);
    Result FromProvider(std::string& reason, const platform::CancelCheck& cancel);
    bool IsFresh() const;
    // Takes the lock of the list's renewals, waiting for another run's; false with `reason`
    // when that took too long, with it empty when the cancel check ended the wait.
    bool LockRenewals(platform::CLockFile& lock, std::string& reason,
                      const platform::CancelCheck& cancel);
    // What the provider's reply comes to: the token kept (and a rotated refresh token stored)
    // or why there is none.
    Result TakeReply(OAuthTokenReply& reply, std::string& reason);
    // One request to the token endpoint, asked again after a "not now" of the provider.
    OAuthTokenReply AskPatiently(const std::function<OAuthTokenReply()>& ask,
                                 const platform::CancelCheck& cancel);

    const ListInfo& m_list; // non-owning: the list outlives the run
    COAuthTokenStore m_store;
    COAuthClient m_client;
    std::function<Clock::time_point()> m_now = &Clock::now;
    Wait m_wait;

    std::mutex m_mutex; // sessions ask from their own threads
    std::string m_strToken;
    bool m_bExpires = false;     // the provider said when the token expires
    Clock::time_point m_renewAt; // then the token is renewed from this moment on
};

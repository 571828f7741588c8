#include "app/COAuthTokens.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/TextPieces.h"
#include "platform/HelperCommand.h"

#include "app/LogText.h"
#include "app/MailSettingsFromList.h"
#include "transport/CSecretText.h"

namespace
{

// A token is renewed this long before it expires, so that it cannot expire between the moment
// it is handed out and the server's check of it (a slow connection, a TLS handshake).
constexpr std::chrono::seconds kRenewBefore{120};
// A token helper that has not answered within a minute is not going to.
constexpr unsigned kHelperTimeoutMs = 60000;
// The grant that needs a person's sign-in first.
constexpr const char* kGrantClientCredentials = "client_credentials";
// A provider's "not now" (a dropped connection, a 5xx or 429 reply, RFC 6749 section 5.2
// temporarily_unavailable, RFC 8628's slow_down) is asked again after 1, 2 and 4 seconds, a
// wait that a run's budget takes, before it counts as a failed connection.
constexpr int kNotNowRetries = 3;
constexpr std::chrono::milliseconds kFirstRetryWait{1000};

bool SaysNotNow(const OAuthTokenReply& reply)
{
    return reply.result == OAuthTokenReply::Result::Unreachable ||
           (reply.result == OAuthTokenReply::Result::Refused &&
            (reply.error == "temporarily_unavailable" || reply.error == "slow_down"));
}

// Waits in slices with the cancel check between them; false when it asked to stop.
bool WaitUnlessCancelled(std::chrono::milliseconds wait, const platform::CancelCheck& cancel)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end)
    {
        if (cancel && cancel())
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(platform::kCancelSliceMs),
            end - std::chrono::steady_clock::now()));
    }
    return !(cancel && cancel());
}

constexpr const char* kNoSignIn =
    "The list %s has not been signed in with its provider (%s): run send --sign-in %s";
constexpr const char* kStoreRefused =
    "The sign-in of the list %s cannot be read from %s: %s. Run send --sign-in %s";
constexpr const char* kSignInRefused =
    "The provider no longer accepts the sign-in of the list %s: %s. Run send --sign-in %s";
constexpr const char* kErrorInvalidClient = "invalid_client";
// The lock beside the token store that one renewal at a time holds, how long a run waits for
// another's renewal (a provider's reply, with its retries), and how often it looks.
constexpr const char* kRenewalLockExt = ".lock";
constexpr std::chrono::seconds kRenewalLockWait{90};
constexpr std::chrono::milliseconds kRenewalLockPoll{100};
constexpr const char* kRenewalBusy =
    "Another run (process %s) has been renewing the sign-in of the list %s for too long";
constexpr const char* kClientRefused =
    "The provider does not accept the application of the list %s: %s. Check CLIENTID (and "
    "CLIENTSECRET) in its [OAUTH] section against the application's registration at the "
    "provider; signing in again does not mend it";
constexpr const char* kNotStored =
    "The provider handed out a new refresh token for the list %s, but it could not be stored "
    "in %s: %s. Run send --sign-in %s";
constexpr const char* kUnreachable = "No access token from the provider: %s";
constexpr const char* kHelperFailed = "The token command failed: %s";
constexpr const char* kHelperNoToken = "The token command printed no token";
constexpr const char* kHelperSilent = "exit code %d";

} // namespace

COAuthTokens::COAuthTokens(const ListInfo& list, const std::string& dataDir, COAuthClient client)
    : m_list(list), m_store(dataDir, list.m_strFilePath), m_client(std::move(client))
{
}

COAuthTokens::COAuthTokens(const ListInfo& list, const std::string& dataDir)
    : COAuthTokens(list, dataDir, COAuthClient(OAuthSettingsFromList(list)))
{
}

COAuthTokens::Result COAuthTokens::Current(std::string& token, std::string& reason,
                                           const platform::CancelCheck& cancel)
{
    const std::lock_guard lock(m_mutex);
    Result result = IsFresh() ? Result::Ok : Fetch(reason, cancel);
    if (result == Result::Ok)
        token = m_strToken;
    return result;
}

COAuthTokens::Result COAuthTokens::Renew(const std::string& refused, std::string& token,
                                         std::string& reason, const platform::CancelCheck& cancel)
{
    const std::lock_guard lock(m_mutex);
    const bool renewedSince = !m_strToken.empty() && m_strToken != refused && IsFresh();
    Result result = renewedSince ? Result::Ok : Fetch(reason, cancel);
    if (result == Result::Ok)
        token = m_strToken;
    return result;
}

bool COAuthTokens::IsFresh() const
{
    return !m_strToken.empty() && (!m_bExpires || m_now() < m_renewAt);
}

COAuthTokens::Result COAuthTokens::Fetch(std::string& reason, const platform::CancelCheck& cancel)
{
    CSecretText::Wipe(m_strToken);
    m_bExpires = false;
    return m_list.m_strOAuthTokenCommand.empty() ? FromProvider(reason, cancel)
                                                 : FromCommand(reason, cancel);
}

COAuthTokens::Result COAuthTokens::FromCommand(std::string& reason,
                                               const platform::CancelCheck& cancel)
{
    platform::HelperResult run =
        platform::RunHelperCommand(m_list.m_strOAuthTokenCommand, kHelperTimeoutMs, cancel);
    if (cancel && cancel())
        return Result::Cancelled;
    if (run.ran && run.exitCode == 0 && !run.firstLine.empty())
    {
        // A helper prints the token alone; blanks around it are not part of it.
        m_strToken = std::string(base::Trim(run.firstLine));
        CSecretText::Wipe(run.firstLine);
        if (!m_strToken.empty())
            return Result::Ok;
    }
    CSecretText::Wipe(run.firstLine);
    const std::string why =
        !run.firstErrorLine.empty()
            ? run.firstErrorLine
            : (run.ran && run.exitCode == 0 ? std::string(kHelperNoToken)
                                            : FormatText(kHelperSilent, run.exitCode));
    reason = FormatText(kHelperFailed, why.c_str());
    return Result::Unreachable;
}

OAuthTokenReply COAuthTokens::AskPatiently(const std::function<OAuthTokenReply()>& ask,
                                           const platform::CancelCheck& cancel)
{
    std::chrono::milliseconds wait = kFirstRetryWait;
    for (int retry = 0;; ++retry)
    {
        OAuthTokenReply reply = ask();
        if (!SaysNotNow(reply) || retry == kNotNowRetries)
            return reply;
        const bool waited = m_wait ? m_wait(wait, cancel) : WaitUnlessCancelled(wait, cancel);
        if (!waited)
        {
            reply.result = OAuthTokenReply::Result::Cancelled;
            return reply;
        }
        wait *= 2;
    }
}

COAuthTokens::Result COAuthTokens::FromProvider(std::string& reason,
                                                const platform::CancelCheck& cancel)
{
    const std::string& listFile = m_list.m_strFilePath;
    OAuthTokenReply reply;
    if (m_list.m_strOAuthGrant == kGrantClientCredentials)
        reply = AskPatiently([&] { return m_client.ClientCredentials(cancel); }, cancel);
    else
    {
        // One renewal at a time for the list's sign-in, across the runs of its jobs: a refresh
        // token that rotates is spent by the first renewal, and a second one with it would be
        // refused. The lock is held from the reading of the store to the saving of the new
        // token; what another run stored meanwhile is what this one reads.
        platform::CLockFile lock;
        if (!LockRenewals(lock, reason, cancel))
            return reason.empty() ? Result::Cancelled : Result::Unreachable;
        std::string refreshToken;
        std::string error;
        switch (m_store.Load(refreshToken, error))
        {
        case COAuthTokenStore::Found::Missing:
            reason = FormatText(kNoSignIn, listFile.c_str(), m_list.m_strOAuthTokenUrl.c_str(),
                                listFile.c_str());
            return Result::SignInNeeded;
        case COAuthTokenStore::Found::Refused:
            reason = FormatText(kStoreRefused, listFile.c_str(), m_store.Path().c_str(),
                                error.c_str(), listFile.c_str());
            return Result::SignInNeeded;
        case COAuthTokenStore::Found::Token:
            break;
        }
        // A refresh on its way is let finish, bounded by its own time-out, and its new token
        // stored: cut short by a stop, the provider may have spent the old one already.
        reply = AskPatiently([&] { return m_client.Refresh(refreshToken, {}); }, cancel);
        CSecretText::Wipe(refreshToken);
        return TakeReply(reply, reason);
    }
    return TakeReply(reply, reason);
}

bool COAuthTokens::LockRenewals(platform::CLockFile& lock, std::string& reason,
                                const platform::CancelCheck& cancel)
{
    reason.clear();
    const std::string path = m_store.Path() + kRenewalLockExt;
    const auto end = std::chrono::steady_clock::now() + kRenewalLockWait;
    for (;;)
    {
        std::string holder;
        std::string error;
        switch (lock.TryLock(path, holder, error))
        {
        case platform::CLockFile::Result::Locked:
            return true;
        case platform::CLockFile::Result::Failed:
            // No folder for the lock (no sign-in yet) or no right to it: the store's own
            // reading says what is wrong, if anything.
            return true;
        case platform::CLockFile::Result::Busy:
            break;
        }
        if (std::chrono::steady_clock::now() >= end)
        {
            reason = FormatText(kRenewalBusy, holder.c_str(), m_list.m_strFilePath.c_str());
            return false;
        }
        if (!WaitUnlessCancelled(kRenewalLockPoll, cancel))
            return false;
    }
}

COAuthTokens::Result COAuthTokens::TakeReply(OAuthTokenReply& reply, std::string& reason)
{
    const std::string& listFile = m_list.m_strFilePath;
    switch (reply.result)
    {
    case OAuthTokenReply::Result::Cancelled:
        return Result::Cancelled;
    case OAuthTokenReply::Result::Unreachable:
        reason = FormatText(kUnreachable, reply.description.c_str());
        return Result::Unreachable;
    case OAuthTokenReply::Result::Refused:
        // invalid_grant (revoked, expired, the password changed), invalid_client and the like:
        // no later attempt of this run can do better.
        // RFC 6749 section 5.2: invalid_client is the application's registration, which no
        // sign-in mends.
        reason = reply.error == kErrorInvalidClient
                     ? FormatText(kClientRefused, listFile.c_str(), reply.Refusal().c_str())
                     : FormatText(kSignInRefused, listFile.c_str(), reply.Refusal().c_str(),
                                  listFile.c_str());
        return Result::SignInNeeded;
    case OAuthTokenReply::Result::Granted:
        break;
    }
    // Rotation: the refresh token used is spent; the new one must be safe before the access
    // token that came with it is used.
    if (!reply.refreshToken.empty())
    {
        std::string error;
        const bool stored = m_store.Save(reply.refreshToken, error);
        CSecretText::Wipe(reply.refreshToken);
        if (!stored)
        {
            CSecretText::Wipe(reply.accessToken);
            reason = FormatText(kNotStored, listFile.c_str(), m_store.Path().c_str(), error.c_str(),
                                listFile.c_str());
            return Result::SignInNeeded;
        }
    }
    m_strToken = std::move(reply.accessToken);
    m_bExpires = reply.expiresIn > 0;
    // Renewed kRenewBefore ahead of its expiry; a token that lives shorter than twice that
    // (a test provider's, say) at half its life.
    const std::chrono::seconds life(reply.expiresIn);
    m_renewAt = m_now() + (life > 2 * kRenewBefore ? life - kRenewBefore : life / 2);
    return Result::Ok;
}

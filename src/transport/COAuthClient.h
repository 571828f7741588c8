#pragma once

// The client side of an OAuth 2.0 provider's endpoints: the refresh-token and client-credentials
// grants (RFC 6749 sections 6 and 4.4), the device authorization grant (RFC 8628) and the
// authorization code grant with PKCE (RFC 6749 section 4.1, RFC 7636 S256) for a native app
// redirected to the loopback address (RFC 8252). Requests go through the platform's HTTPS
// client and replies are read with a JSON library; nothing here keeps a token or writes it
// anywhere.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HttpsClient.h"

struct OAuthClientSettings
{
    std::string tokenUrl; // the token endpoint (https)
    std::string clientId;
    std::string clientSecret; // empty for a public client
    std::string scope;        // space-separated, as the provider names them; may be empty
    std::string deviceUrl;    // the device authorization endpoint, or empty
    std::string authUrl;      // the authorization endpoint, or empty
    std::string caFile;       // the provider's authority (PEM), empty: the system's
    unsigned timeoutMs = 30000;
};

// What a token request came back with.
struct OAuthTokenReply
{
    enum class Result
    {
        Granted,     // accessToken (and perhaps a new refreshToken) below
        Refused,     // the provider answered with an OAuth error (error, description)
        Unreachable, // no usable answer: no connection, TLS, time-out, not JSON, a 5xx
        Cancelled,   // the cancel check ended the request
    };
    Result result = Result::Unreachable;
    std::string accessToken;
    std::string refreshToken; // a new one when the provider rotates them, else empty
    long expiresIn = 0;       // seconds; 0 when the provider did not say
    std::string error;        // the OAuth error code ("invalid_grant", "slow_down", ...)
    std::string description;  // error_description, or why the provider could not be reached

    // A refusal as a log line shows it: "invalid_grant (Token has been revoked)".
    std::string Refusal() const
    {
        return description.empty() ? error : error + " (" + description + ")";
    }
};

// The first reply of the device authorization grant (RFC 8628 section 3.2).
struct OAuthDeviceStart
{
    bool ok = false;
    std::string deviceCode;
    std::string userCode;
    std::string verificationUri;
    std::string verificationUriComplete; // may be empty
    long expiresIn = 0;                  // seconds
    long interval = 5;                   // seconds between polls (5 when not given)
    std::string error;                   // why it failed (the provider's error, or unreachable)
};

class COAuthClient
{
public:
    using Post = std::function<platform::HttpsResponse(const platform::HttpsRequest&,
                                                       const platform::CancelCheck&)>;

    // `post` sends the requests; the tests give a fake.
    explicit COAuthClient(OAuthClientSettings settings, Post post = &platform::HttpsPostForm);

    OAuthTokenReply Refresh(const std::string& refreshToken,
                            const platform::CancelCheck& cancel = {}) const;
    OAuthTokenReply ClientCredentials(const platform::CancelCheck& cancel = {}) const;

    OAuthDeviceStart StartDevice(const platform::CancelCheck& cancel = {}) const;
    // One poll of the token endpoint for the device code; Refused with error
    // "authorization_pending" or "slow_down" means poll again (RFC 8628 section 3.5).
    OAuthTokenReply PollDevice(const std::string& deviceCode,
                               const platform::CancelCheck& cancel = {}) const;

    // The address the user's browser opens: response_type=code, client_id, redirect_uri,
    // scope, state, code_challenge (S256 of the verifier) and code_challenge_method.
    std::string AuthorizationUrl(const std::string& redirectUri, const std::string& state,
                                 const std::string& codeVerifier) const;
    OAuthTokenReply ExchangeCode(const std::string& code, const std::string& redirectUri,
                                 const std::string& codeVerifier,
                                 const platform::CancelCheck& cancel = {}) const;

    // RFC 7636 section 4.1: 32 random bytes as base64url without padding (43 characters);
    // empty when the system's random source fails. Also used for `state`.
    static std::string NewVerifier();
    // A text that came from the provider or the browser made fit for a log line and the
    // screen: control characters (escape sequences among them) become blanks, and it is cut
    // at a sentence's length.
    static std::string SafeText(std::string text);
    // RFC 7636 section 4.2: base64url(SHA-256(verifier)) without padding.
    static std::string ChallengeOf(const std::string& verifier);

private:
    OAuthTokenReply RequestToken(std::vector<std::pair<std::string, std::string>> form,
                                 const platform::CancelCheck& cancel) const;

    OAuthClientSettings m_settings;
    Post m_post;
};

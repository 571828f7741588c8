#include "transport/COAuthClient.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "platform/CSha256.h"
#include "platform/SecretFile.h"

namespace
{

using Form = std::vector<std::pair<std::string, std::string>>;
using Json = nlohmann::json;

// RFC 6749 section 5.1: a token comes with 200 (OK); section 5.2: an error with 400 (or 401).
constexpr long kHttpOk = 200;
constexpr long kFirstClientError = 400;
constexpr long kFirstServerError = 500;

// RFC 7636 section 4.1: 32 random octets give a 43-character verifier.
constexpr std::size_t kVerifierBytes = 32;
// RFC 8628 section 3.2: the device polls every 5 seconds when the provider does not say.
constexpr long kDefaultPollInterval = 5;
// A provider's error text is a sentence; a longer one is cut so that its log line stays short.
constexpr std::size_t kMaxProviderText = 300;
// Seconds in any lifetime a provider names are taken up to ten years; more is no different.
constexpr long kMaxSeconds = 10L * 366 * 24 * 3600;
// A numeric string longer than this is beyond kMaxSeconds anyway.
constexpr std::size_t kMaxSecondsDigits = 9;

const char kTokenEndpoint[] = "the token endpoint";
const char kDeviceEndpoint[] = "the device authorization endpoint";

// The grant types of RFC 6749 sections 4.1.3, 4.4.2 and 6, and RFC 8628 section 3.4.
const char kGrantCode[] = "authorization_code";
const char kGrantClientCredentials[] = "client_credentials";
const char kGrantRefresh[] = "refresh_token";
const char kGrantDeviceCode[] = "urn:ietf:params:oauth:grant-type:device_code";

// What an endpoint's reply comes to before its fields are taken.
struct EndpointReply
{
    enum class Kind
    {
        Success,     // 200 with a JSON object
        Error,       // 4xx with a JSON object holding "error"
        Unreachable, // anything else; `why` says what
        Cancelled,
    };
    Kind kind = Kind::Unreachable;
    Json body;
    std::string why; // never quotes the body: it may hold a token
};

EndpointReply ReadReply(const platform::HttpsResponse& response, const std::string& endpoint)
{
    EndpointReply reply;
    if (response.cancelled)
    {
        reply.kind = EndpointReply::Kind::Cancelled;
        reply.why = "cancelled";
        return reply;
    }
    if (response.status == 0)
    {
        reply.why = endpoint + " could not be reached: " + response.error;
        return reply;
    }
    const std::string answered = endpoint + " answered HTTP " + std::to_string(response.status);
    const bool ok = response.status == kHttpOk;
    const bool clientError =
        response.status >= kFirstClientError && response.status < kFirstServerError;
    if (!ok && !clientError)
    {
        reply.why = answered;
        return reply;
    }
    Json body = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded() || !body.is_object())
    {
        reply.why = ok ? endpoint + "'s reply is not a JSON object" : answered;
        return reply;
    }
    const auto error = body.find("error");
    if (!ok && (error == body.end() || !error->is_string()))
    {
        reply.why = answered + " without an OAuth error";
        return reply;
    }
    reply.kind = ok ? EndpointReply::Kind::Success : EndpointReply::Kind::Error;
    reply.body = std::move(body);
    return reply;
}

// A string member, or empty when it is missing or of another type.
std::string StringOf(const Json& body, const char* name)
{
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A text of the provider's, made fit for a log line: control characters become blanks, and
// it is cut at kMaxProviderText bytes.
std::string ProviderText(const Json& body, const char* name)
{
    return COAuthClient::SafeText(StringOf(body, name));
}

// A lifetime in seconds: a JSON number (RFC 6749 section 5.1), or a string of digits as some
// providers send it; `fallback` when it is missing or neither. Clamped to 0..kMaxSeconds.
long SecondsOf(const Json& body, const char* name, long fallback)
{
    const auto it = body.find(name);
    if (it == body.end())
        return fallback;
    if (it->is_number_unsigned())
        return static_cast<long>(std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxSeconds));
    if (it->is_number_integer())
        return static_cast<long>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, kMaxSeconds));
    if (it->is_number_float())
    {
        const double seconds = it->get<double>();
        return seconds > 0 ? static_cast<long>(std::min<double>(seconds, kMaxSeconds)) : 0;
    }
    if (it->is_string())
    {
        std::string_view digits = it->get_ref<const std::string&>();
        if (digits.empty() ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return fallback;
        digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
        if (digits.size() > kMaxSecondsDigits)
            return kMaxSeconds;
        return std::min(digits.empty() ? 0L : std::stol(std::string(digits)), kMaxSeconds);
    }
    return fallback;
}

// Base64url without padding (RFC 4648 section 5, as RFC 7636 appendix A uses it).
std::string Base64Url(std::string_view bytes)
{
    std::string text = base64::Encode(bytes);
    text.erase(std::remove(text.begin(), text.end(), base64::kPad), text.end());
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

// RFC 3986 section 2: every byte but the unreserved characters as %XX (upper-case digits).
std::string PercentEncode(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~')
            encoded += ch;
        else
        {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

} // namespace

COAuthClient::COAuthClient(OAuthClientSettings settings, Post post)
    : m_settings(std::move(settings)), m_post(std::move(post))
{
}

OAuthTokenReply COAuthClient::Refresh(const std::string& refreshToken,
                                      const platform::CancelCheck& cancel) const
{
    // RFC 6749 section 6; the scope asked for again must not exceed the one first granted,
    // and the settings' scope is that one.
    Form form = {{"grant_type", kGrantRefresh}, {"refresh_token", refreshToken}};
    if (!m_settings.scope.empty())
        form.emplace_back("scope", m_settings.scope);
    return RequestToken(std::move(form), cancel);
}

OAuthTokenReply COAuthClient::ClientCredentials(const platform::CancelCheck& cancel) const
{
    // RFC 6749 section 4.4.2.
    Form form = {{"grant_type", kGrantClientCredentials}};
    if (!m_settings.scope.empty())
        form.emplace_back("scope", m_settings.scope);
    return RequestToken(std::move(form), cancel);
}

OAuthDeviceStart COAuthClient::StartDevice(const platform::CancelCheck& cancel) const
{
    // RFC 8628 section 3.1: the client's identifier and the scope asked for. The secret goes to
    // the token endpoint alone: device endpoints take the identifier, as the RFC's example does.
    platform::HttpsRequest request;
    request.url = m_settings.deviceUrl;
    request.form = {{"client_id", m_settings.clientId}};
    if (!m_settings.scope.empty())
        request.form.emplace_back("scope", m_settings.scope);
    request.caFile = m_settings.caFile;
    request.timeoutMs = m_settings.timeoutMs;
    const EndpointReply reply = ReadReply(m_post(request, cancel), kDeviceEndpoint);

    OAuthDeviceStart start;
    switch (reply.kind)
    {
    case EndpointReply::Kind::Success:
        break;
    case EndpointReply::Kind::Error:
    {
        // RFC 8628 section 3.2 refers errors to RFC 6749 section 5.2.
        const std::string description = ProviderText(reply.body, "error_description");
        start.error = ProviderText(reply.body, "error") +
                      (description.empty() ? "" : " (" + description + ")");
        return start;
    }
    case EndpointReply::Kind::Unreachable:
    case EndpointReply::Kind::Cancelled:
        start.error = reply.why;
        return start;
    }

    // RFC 8628 section 3.2. One large provider names the address "verification_url".
    start.deviceCode = StringOf(reply.body, "device_code");
    // Shown on the screen: they pass the provider texts' checks.
    start.userCode = ProviderText(reply.body, "user_code");
    start.verificationUri = ProviderText(reply.body, "verification_uri");
    if (start.verificationUri.empty())
        start.verificationUri = ProviderText(reply.body, "verification_url");
    start.verificationUriComplete = ProviderText(reply.body, "verification_uri_complete");
    start.expiresIn = SecondsOf(reply.body, "expires_in", 0);
    start.interval = SecondsOf(reply.body, "interval", kDefaultPollInterval);
    if (start.interval <= 0)
        start.interval = kDefaultPollInterval;
    if (start.deviceCode.empty() || start.userCode.empty() || start.verificationUri.empty())
    {
        OAuthDeviceStart failed;
        failed.error = std::string(kDeviceEndpoint) +
                       "'s reply lacks device_code, user_code or verification_uri";
        return failed;
    }
    start.ok = true;
    return start;
}

OAuthTokenReply COAuthClient::PollDevice(const std::string& deviceCode,
                                         const platform::CancelCheck& cancel) const
{
    // RFC 8628 section 3.4.
    return RequestToken({{"grant_type", kGrantDeviceCode}, {"device_code", deviceCode}}, cancel);
}

std::string COAuthClient::SafeText(std::string text)
{
    if (text.size() > kMaxProviderText)
        text.resize(kMaxProviderText);
    std::replace_if(
        text.begin(), text.end(),
        [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; }, ' ');
    return text;
}

std::string COAuthClient::AuthorizationUrl(const std::string& redirectUri, const std::string& state,
                                           const std::string& codeVerifier) const
{
    // RFC 6749 section 4.1.1 with RFC 7636 section 4.3; the endpoint's own query is kept
    // (RFC 6749 section 3.1).
    Form query = {{"response_type", "code"},
                  {"client_id", m_settings.clientId},
                  {"redirect_uri", redirectUri}};
    if (!m_settings.scope.empty())
        query.emplace_back("scope", m_settings.scope);
    query.emplace_back("state", state);
    query.emplace_back("code_challenge", ChallengeOf(codeVerifier));
    query.emplace_back("code_challenge_method", "S256");

    std::string url = m_settings.authUrl;
    char separator = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : query)
    {
        url += separator;
        url += name + "=" + PercentEncode(value);
        separator = '&';
    }
    return url;
}

OAuthTokenReply COAuthClient::ExchangeCode(const std::string& code, const std::string& redirectUri,
                                           const std::string& codeVerifier,
                                           const platform::CancelCheck& cancel) const
{
    // RFC 6749 section 4.1.3 with RFC 7636 section 4.5.
    return RequestToken({{"grant_type", kGrantCode},
                         {"code", code},
                         {"redirect_uri", redirectUri},
                         {"code_verifier", codeVerifier}},
                        cancel);
}

std::string COAuthClient::NewVerifier()
{
    std::string bytes;
    if (!platform::SecureRandomBytes(kVerifierBytes, bytes) || bytes.size() != kVerifierBytes)
        return std::string();
    return Base64Url(bytes);
}

std::string COAuthClient::ChallengeOf(const std::string& verifier)
{
    std::string digest;
    if (!platform::CSha256::Digest(verifier, digest))
        return std::string();
    return Base64Url(digest);
}

OAuthTokenReply COAuthClient::RequestToken(std::vector<std::pair<std::string, std::string>> form,
                                           const platform::CancelCheck& cancel) const
{
    // The client authenticates with its identifier and secret in the body (RFC 6749 section
    // 2.3.1); a public client sends its identifier alone (sections 3.2.1 and 4.1.3).
    form.emplace_back("client_id", m_settings.clientId);
    if (!m_settings.clientSecret.empty())
        form.emplace_back("client_secret", m_settings.clientSecret);
    platform::HttpsRequest request;
    request.url = m_settings.tokenUrl;
    request.form = std::move(form);
    request.caFile = m_settings.caFile;
    request.timeoutMs = m_settings.timeoutMs;
    const EndpointReply reply = ReadReply(m_post(request, cancel), kTokenEndpoint);

    OAuthTokenReply token;
    switch (reply.kind)
    {
    case EndpointReply::Kind::Success:
        // RFC 6749 section 5.1.
        token.accessToken = StringOf(reply.body, "access_token");
        if (token.accessToken.empty())
        {
            token.result = OAuthTokenReply::Result::Unreachable;
            token.description = std::string(kTokenEndpoint) + "'s reply holds no access_token";
            return token;
        }
        token.result = OAuthTokenReply::Result::Granted;
        token.refreshToken = StringOf(reply.body, "refresh_token");
        token.expiresIn = SecondsOf(reply.body, "expires_in", 0);
        return token;
    case EndpointReply::Kind::Error:
        // RFC 6749 section 5.2.
        token.result = OAuthTokenReply::Result::Refused;
        token.error = ProviderText(reply.body, "error");
        token.description = ProviderText(reply.body, "error_description");
        return token;
    case EndpointReply::Kind::Unreachable:
        token.result = OAuthTokenReply::Result::Unreachable;
        token.description = reply.why;
        return token;
    case EndpointReply::Kind::Cancelled:
        token.result = OAuthTokenReply::Result::Cancelled;
        token.description = reply.why;
        return token;
    }
    return token;
}

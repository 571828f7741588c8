#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "transport/COAuthClient.h"

namespace
{

using Form = std::vector<std::pair<std::string, std::string>>;

// Stands for the provider: records the request and answers with the canned response.
struct FakeProvider
{
    platform::HttpsResponse response;
    platform::HttpsRequest request;
    int calls = 0;

    COAuthClient::Post Post()
    {
        return [this](const platform::HttpsRequest& sent, const platform::CancelCheck&)
        {
            request = sent;
            ++calls;
            return response;
        };
    }
};

OAuthClientSettings Confidential()
{
    OAuthClientSettings settings;
    settings.tokenUrl = "https://127.0.0.1:8443/token";
    settings.deviceUrl = "https://127.0.0.1:8443/device";
    settings.authUrl = "https://login.example/authorize";
    settings.clientId = "send-app";
    settings.clientSecret = "client-SECRET";
    settings.scope = "https://mail.example/ offline_access";
    settings.caFile = "ca.pem";
    settings.timeoutMs = 1234;
    return settings;
}

OAuthClientSettings Public()
{
    OAuthClientSettings settings = Confidential();
    settings.clientSecret.clear();
    settings.scope.clear();
    return settings;
}

platform::HttpsResponse Reply(long status, std::string body)
{
    platform::HttpsResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

struct FormCase
{
    const char* what;
    OAuthClientSettings settings;
    std::function<void(const COAuthClient&)> call;
    std::string url;
    Form form;
};

struct TokenCase
{
    const char* what;
    platform::HttpsResponse response;
    OAuthTokenReply::Result result;
    std::string accessToken;
    std::string refreshToken;
    long expiresIn;
    std::string error;
    std::string description; // what the description starts with
};

struct DeviceCase
{
    const char* what;
    platform::HttpsResponse response;
    bool ok;
    std::string verificationUri;
    long interval;
    std::string error; // what the error starts with
};

} // namespace

// Each grant sends its own fields, then the client's identifier and, for a confidential client,
// its secret (client_secret_post); the scope only when there is one; the authority file and
// time-out as set.
TEST(OAuthClient, SendsTheFieldsOfEachGrant)
{
    const std::string token = "https://127.0.0.1:8443/token";
    const std::string scope = "https://mail.example/ offline_access";
    const FormCase cases[] = {
        {"refresh",
         Confidential(),
         [](const COAuthClient& c) { c.Refresh("rt-1"); },
         token,
         {{"grant_type", "refresh_token"},
          {"refresh_token", "rt-1"},
          {"scope", scope},
          {"client_id", "send-app"},
          {"client_secret", "client-SECRET"}}},
        {"refresh, public client",
         Public(),
         [](const COAuthClient& c) { c.Refresh("rt-1"); },
         token,
         {{"grant_type", "refresh_token"}, {"refresh_token", "rt-1"}, {"client_id", "send-app"}}},
        {"client credentials",
         Confidential(),
         [](const COAuthClient& c) { c.ClientCredentials(); },
         token,
         {{"grant_type", "client_credentials"},
          {"scope", scope},
          {"client_id", "send-app"},
          {"client_secret", "client-SECRET"}}},
        {"device start",
         Confidential(),
         [](const COAuthClient& c) { c.StartDevice(); },
         "https://127.0.0.1:8443/device",
         {{"client_id", "send-app"}, {"scope", scope}}},
        {"device poll",
         Public(),
         [](const COAuthClient& c) { c.PollDevice("dc-1"); },
         token,
         {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
          {"device_code", "dc-1"},
          {"client_id", "send-app"}}},
        {"code exchange",
         Confidential(),
         [](const COAuthClient& c)
         { c.ExchangeCode("code-1", "http://127.0.0.1:49152/callback", "verifier-1"); },
         token,
         {{"grant_type", "authorization_code"},
          {"code", "code-1"},
          {"redirect_uri", "http://127.0.0.1:49152/callback"},
          {"code_verifier", "verifier-1"},
          {"client_id", "send-app"},
          {"client_secret", "client-SECRET"}}},
    };
    for (const FormCase& c : cases)
    {
        FakeProvider provider;
        provider.response = Reply(200, R"({"access_token":"at"})");
        c.call(COAuthClient(c.settings, provider.Post()));
        EXPECT_EQ(provider.calls, 1) << c.what;
        EXPECT_EQ(provider.request.url, c.url) << c.what;
        EXPECT_EQ(provider.request.form, c.form) << c.what;
        EXPECT_EQ(provider.request.caFile, "ca.pem") << c.what;
        EXPECT_EQ(provider.request.timeoutMs, 1234u) << c.what;
    }
}

// What the token endpoint answers comes back as one of four results; no description ever
// quotes the reply, which may hold a token.
TEST(OAuthClient, MapsTokenRepliesToResults)
{
    using R = OAuthTokenReply::Result;
    platform::HttpsResponse noConnection;
    noConnection.error = "could not connect to 127.0.0.1 port 8443";
    platform::HttpsResponse cancelled;
    cancelled.cancelled = true;
    cancelled.error = "cancelled";
    const TokenCase cases[] = {
        {"granted",
         Reply(200, R"({"access_token":"at-1","token_type":"Bearer","expires_in":3599})"),
         R::Granted, "at-1", "", 3599, "", ""},
        {"granted with a new refresh token",
         Reply(200, R"({"access_token":"at-1","refresh_token":"rt-2","expires_in":3599})"),
         R::Granted, "at-1", "rt-2", 3599, "", ""},
        {"lifetime as a string", Reply(200, R"({"access_token":"at-1","expires_in":"3600"})"),
         R::Granted, "at-1", "", 3600, "", ""},
        {"lifetime not said", Reply(200, R"({"access_token":"at-1","expires_in":"soon"})"),
         R::Granted, "at-1", "", 0, "", ""},
        {"refresh token withdrawn",
         Reply(
             400,
             R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"),
         R::Refused, "", "", 0, "invalid_grant", "Token has been expired or revoked."},
        {"user still signing in", Reply(400, R"({"error":"authorization_pending"})"), R::Refused,
         "", "", 0, "authorization_pending", ""},
        {"poll slower", Reply(400, R"({"error":"slow_down"})"), R::Refused, "", "", 0, "slow_down",
         ""},
        {"a line break in the description",
         Reply(401, R"({"error":"invalid_client","error_description":"bad\r\nclient"})"),
         R::Refused, "", "", 0, "invalid_client", "bad  client"},
        {"server error", Reply(503, R"({"access_token":"at-SECRET"})"), R::Unreachable, "", "", 0,
         "", "the token endpoint answered HTTP 503"},
        {"not JSON", Reply(200, "<html>at-SECRET</html>"), R::Unreachable, "", "", 0, "",
         "the token endpoint's reply is not a JSON object"},
        {"JSON but no object", Reply(200, R"(["at-SECRET"])"), R::Unreachable, "", "", 0, "",
         "the token endpoint's reply is not a JSON object"},
        {"no access token", Reply(200, R"({"token_type":"Bearer","id_token":"at-SECRET"})"),
         R::Unreachable, "", "", 0, "", "the token endpoint's reply holds no access_token"},
        {"client error without an OAuth error", Reply(404, R"({"message":"at-SECRET"})"),
         R::Unreachable, "", "", 0, "", "the token endpoint answered HTTP 404 without"},
        {"redirect", Reply(302, ""), R::Unreachable, "", "", 0, "",
         "the token endpoint answered HTTP 302"},
        {"no connection", noConnection, R::Unreachable, "", "", 0, "",
         "the token endpoint could not be reached: could not connect to 127.0.0.1 port 8443"},
        {"cancelled", cancelled, R::Cancelled, "", "", 0, "", ""},
    };
    for (const TokenCase& c : cases)
    {
        FakeProvider provider;
        provider.response = c.response;
        const OAuthTokenReply reply =
            COAuthClient(Confidential(), provider.Post()).Refresh("rt-SECRET");
        EXPECT_EQ(reply.result, c.result) << c.what;
        EXPECT_EQ(reply.accessToken, c.accessToken) << c.what;
        EXPECT_EQ(reply.refreshToken, c.refreshToken) << c.what;
        EXPECT_EQ(reply.expiresIn, c.expiresIn) << c.what;
        EXPECT_EQ(reply.error, c.error) << c.what;
        EXPECT_EQ(reply.description.rfind(c.description, 0), 0u)
            << c.what << ": " << reply.description;
        EXPECT_EQ(reply.description.find("SECRET"), std::string::npos) << c.what;
    }
}

// The device authorization reply (RFC 8628 section 3.2), with the names and defaults providers
// actually send.
TEST(OAuthClient, ReadsTheDeviceAuthorizationReply)
{
    const DeviceCase cases[] = {
        {"complete",
         Reply(200,
               R"({"device_code":"dc-1","user_code":"WDJB-MJHT",)"
               R"("verification_uri":"https://login.example/device",)"
               R"("verification_uri_complete":"https://login.example/device?user_code=WDJB-MJHT",)"
               R"("expires_in":1800,"interval":10})"),
         true, "https://login.example/device", 10, ""},
        {"verification_url, no interval",
         Reply(200, R"({"device_code":"dc-1","user_code":"WDJB-MJHT",)"
                    R"("verification_url":"https://login.example/device","expires_in":"1800"})"),
         true, "https://login.example/device", 5, ""},
        {"no user code",
         Reply(200, R"({"device_code":"dc-1","verification_uri":"https://login.example/d"})"),
         false, "", 5,
         "the device authorization endpoint's reply lacks device_code, user_code or "
         "verification_uri"},
        {"refused",
         Reply(400, R"({"error":"invalid_client","error_description":"unknown client"})"), false,
         "", 5, "invalid_client (unknown client)"},
        {"server error", Reply(500, "oops"), false, "", 5,
         "the device authorization endpoint answered HTTP 500"},
    };
    for (const DeviceCase& c : cases)
    {
        FakeProvider provider;
        provider.response = c.response;
        const OAuthDeviceStart start = COAuthClient(Confidential(), provider.Post()).StartDevice();
        EXPECT_EQ(start.ok, c.ok) << c.what;
        EXPECT_EQ(start.verificationUri, c.verificationUri) << c.what;
        EXPECT_EQ(start.interval, c.interval) << c.what;
        EXPECT_EQ(start.error.rfind(c.error, 0), 0u) << c.what << ": " << start.error;
        if (c.ok)
        {
            EXPECT_EQ(start.deviceCode, "dc-1") << c.what;
            EXPECT_EQ(start.userCode, "WDJB-MJHT") << c.what;
            EXPECT_EQ(start.expiresIn, 1800) << c.what;
        }
    }
}

// What the device reply asks the program to show passes the checks of every provider text: an
// escape sequence in it never reaches the terminal.
TEST(OAuthClient, DeviceTextsAreShownWithoutControlCharacters)
{
    FakeProvider provider;
    provider.response =
        Reply(200, R"({"device_code":"dc-1","user_code":"WDJB\u001b]0;owned\u0007-MJHT",)"
                   R"("verification_uri":"https://login.example/\u001b[2Jdevice",)"
                   R"("verification_uri_complete":"https://login.example/d\r\nX"})");
    const OAuthDeviceStart start = COAuthClient(Confidential(), provider.Post()).StartDevice();
    ASSERT_TRUE(start.ok) << start.error;
    EXPECT_EQ(start.userCode, "WDJB ]0;owned -MJHT");
    EXPECT_EQ(start.verificationUri, "https://login.example/ [2Jdevice");
    EXPECT_EQ(start.verificationUriComplete, "https://login.example/d  X");
}

// RFC 7636 appendix B, and a new verifier's form (section 4.1).
TEST(OAuthClient, MakesPkceVerifiersAndChallenges)
{
    EXPECT_EQ(COAuthClient::ChallengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const std::string first = COAuthClient::NewVerifier();
    const std::string second = COAuthClient::NewVerifier();
    EXPECT_EQ(first.size(), 43u);
    EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-_"),
              std::string::npos)
        << first;
    EXPECT_NE(first, second);
}

// Every value of the sign-in address is percent-encoded (RFC 3986 section 2.1); an endpoint
// with a query of its own gets the fields after it.
TEST(OAuthClient, BuildsTheAuthorizationAddress)
{
    const std::string fields =
        "response_type=code&client_id=send-app"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback"
        "&scope=https%3A%2F%2Fmail.example%2F%20offline_access&state=st~a.te_1-%2B%2F"
        "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256";
    const std::pair<std::string, std::string> cases[] = {
        {"https://login.example/authorize", "https://login.example/authorize?" + fields},
        {"https://login.example/authorize?prompt=login",
         "https://login.example/authorize?prompt=login&" + fields},
    };
    for (const auto& [authUrl, expected] : cases)
    {
        OAuthClientSettings settings = Confidential();
        settings.authUrl = authUrl;
        FakeProvider provider;
        EXPECT_EQ(COAuthClient(settings, provider.Post())
                      .AuthorizationUrl("http://127.0.0.1:49152/callback", "st~a.te_1-+/",
                                        "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                  expected);
        EXPECT_EQ(provider.calls, 0);
    }
}

// The run's access tokens: the provider asked only when needed, a rotated refresh token kept
// before its access token is handed out, and a sign-in that no longer works told apart from a
// provider that cannot be reached.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/SecretFile.h"
#include "support/TestPaths.h"

#include "app/COAuthTokenStore.h"
#include "app/COAuthTokens.h"

namespace
{

constexpr const char* kRefresh = "refresh-1";

// A token endpoint that answers from a script and records the forms it got.
struct FakeProvider
{
    std::deque<platform::HttpsResponse> replies;
    std::vector<std::string> grants; // the refresh tokens (or grant types) asked with

    COAuthClient Client()
    {
        OAuthClientSettings settings;
        settings.tokenUrl = "https://idp.example/token";
        settings.clientId = "app";
        return COAuthClient(
            settings,
            [this](const platform::HttpsRequest& request, const platform::CancelCheck&)
            {
                for (const auto& [name, value] : request.form)
                    if (name == "refresh_token")
                        grants.push_back(value);
                platform::HttpsResponse reply;
                if (replies.empty())
                    reply.error = "no reply scripted";
                else
                {
                    reply = replies.front();
                    replies.pop_front();
                }
                return reply;
            });
    }
    void Grant(const std::string& access, const std::string& refresh = {}, int expiresIn = 3600)
    {
        std::string body = R"({"token_type":"Bearer","access_token":")" + access +
                           R"(","expires_in":)" + std::to_string(expiresIn);
        if (!refresh.empty())
            body += R"(,"refresh_token":")" + refresh + "\"";
        replies.push_back({200, body + "}", {}, false});
    }
    void Refuse(const std::string& error)
    {
        replies.push_back(
            {400, R"({"error":")" + error + R"(","error_description":"revoked"})", {}, false});
    }
};

struct Fixture
{
    std::string dataDir = testsupport::MakeTempDir("oauth");
    ListInfo list;
    FakeProvider provider;

    Fixture()
    {
        list.m_strFilePath = dataDir + "club.list";
        list.m_bOAuth = true;
        list.m_strOAuthTokenUrl = "https://idp.example/token";
        list.m_strOAuthClientId = "app";
    }
    void SignIn(const std::string& refresh = kRefresh)
    {
        std::string error;
        ASSERT_TRUE(COAuthTokenStore(dataDir, list.m_strFilePath).Save(refresh, error)) << error;
    }
    std::string Stored()
    {
        std::string token;
        std::string error;
        COAuthTokenStore(dataDir, list.m_strFilePath).Load(token, error);
        return token;
    }
};

} // namespace

TEST(OAuthTokens, OneTokenWhileItIsFreshANewOneBeforeItExpiresOrWhenRefused)
{
    Fixture f;
    f.SignIn();
    f.provider.Grant("access-1", {}, 3600);
    f.provider.Grant("access-2", {}, 3600);
    f.provider.Grant("access-3", {}, 3600);
    COAuthTokens tokens(f.list, f.dataDir, f.provider.Client());
    auto now = COAuthTokens::Clock::now();
    tokens.SetClock([&now] { return now; });

    std::string token;
    std::string reason;
    ASSERT_EQ(tokens.Current(token, reason, {}), COAuthTokens::Result::Ok) << reason;
    EXPECT_EQ(token, "access-1");
    now += std::chrono::minutes(50);
    ASSERT_EQ(tokens.Current(token, reason, {}), COAuthTokens::Result::Ok);
    EXPECT_EQ(token, "access-1"); // still good for ten minutes
    now += std::chrono::minutes(9);
    ASSERT_EQ(tokens.Current(token, reason, {}), COAuthTokens::Result::Ok);
    EXPECT_EQ(token, "access-2"); // a minute before its expiry it is renewed

    // Two sessions refused the same token: only the first renews it.
    ASSERT_EQ(tokens.Renew("access-2", token, reason, {}), COAuthTokens::Result::Ok);
    EXPECT_EQ(token, "access-3");
    ASSERT_EQ(tokens.Renew("access-2", token, reason, {}), COAuthTokens::Result::Ok);
    EXPECT_EQ(token, "access-3");
    EXPECT_EQ(f.provider.grants, (std::vector<std::string>{kRefresh, kRefresh, kRefresh}));
}

TEST(OAuthTokens, ARotatedRefreshTokenIsKeptBeforeItsAccessTokenIsUsed)
{
    Fixture f;
    f.SignIn();
    f.provider.Grant("access-1", "refresh-2");
    COAuthTokens tokens(f.list, f.dataDir, f.provider.Client());
    std::string token;
    std::string reason;
    ASSERT_EQ(tokens.Current(token, reason, {}), COAuthTokens::Result::Ok) << reason;
    EXPECT_EQ(f.Stored(), "refresh-2");

    // A store that is not a file of its own (here a folder in its place) is refused before
    // the provider is asked: the run stops for a sign-in rather than guess.
    Fixture g;
    g.SignIn();
    g.provider.Grant("access-1", "refresh-2");
    COAuthTokens broken(g.list, g.dataDir, g.provider.Client());
    const std::string path = COAuthTokenStore(g.dataDir, g.list.m_strFilePath).Path();
    ASSERT_EQ(std::remove(path.c_str()), 0);
    std::filesystem::create_directory(path);
    EXPECT_EQ(broken.Current(token, reason, {}), COAuthTokens::Result::SignInNeeded);
    EXPECT_EQ(reason.find("refresh-"), std::string::npos) << reason;
}

TEST(OAuthTokens, RefusedSignInMissingSignInAndUnreachableProvider)
{
    struct Case
    {
        const char* name;
        bool signedIn;
        platform::HttpsResponse reply;
        COAuthTokens::Result result;
        const char* says;
    };
    const Case cases[] = {
        {"revoked",
         true,
         {400, R"({"error":"invalid_grant","error_description":"revoked"})", {}, false},
         COAuthTokens::Result::SignInNeeded,
         "invalid_grant (revoked). Run send --sign-in"},
        {"the application unknown",
         true,
         {401, R"({"error":"invalid_client","error_description":"unknown client"})", {}, false},
         COAuthTokens::Result::SignInNeeded,
         "invalid_client (unknown client). Check CLIENTID"},
        {"never signed in",
         false,
         {},
         COAuthTokens::Result::SignInNeeded,
         "has not been signed in"},
        {"provider down",
         true,
         {0, {}, "Could not connect to server", false},
         COAuthTokens::Result::Unreachable,
         "No access token from the provider"},
        {"provider failing",
         true,
         {503, "busy", {}, false},
         COAuthTokens::Result::Unreachable,
         "No access token from the provider"},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        if (c.signedIn)
            f.SignIn();
        f.provider.replies.push_back(c.reply);
        COAuthTokens tokens(f.list, f.dataDir, f.provider.Client());
        tokens.SetWait([](std::chrono::milliseconds, const platform::CancelCheck&)
                       { return true; });
        std::string token;
        std::string reason;
        EXPECT_EQ(tokens.Current(token, reason, {}), c.result) << c.name;
        EXPECT_NE(reason.find(c.says), std::string::npos) << c.name << ": " << reason;
        EXPECT_EQ(reason.find(kRefresh), std::string::npos) << c.name;
        EXPECT_TRUE(token.empty()) << c.name;
    }
}

// A provider's "not now" is asked again after growing waits, and a token that then comes is
// used; three more of them, and the run counts the fourth as a failed connection. A stop
// during a wait ends it.
TEST(OAuthTokens, NotNowIsAskedAgainAfterGrowingWaits)
{
    const platform::HttpsResponse busy = {
        400, R"({"error":"temporarily_unavailable","error_description":"busy"})", {}, false};
    const platform::HttpsResponse down = {503, "down", {}, false};
    {
        Fixture f;
        f.SignIn();
        f.provider.replies = {busy, down};
        f.provider.Grant("access-1");
        COAuthTokens tokens(f.list, f.dataDir, f.provider.Client());
        std::vector<long long> waits;
        tokens.SetWait(
            [&waits](std::chrono::milliseconds wait, const platform::CancelCheck&)
            {
                waits.push_back(wait.count());
                return true;
            });
        std::string token;
        std::string reason;
        ASSERT_EQ(tokens.Current(token, reason, {}), COAuthTokens::Result::Ok) << reason;
        EXPECT_EQ(token, "access-1");
        EXPECT_EQ(waits, (std::vector<long long>{1000, 2000}));
        EXPECT_EQ(f.provider.grants, (std::vector<std::string>{kRefresh, kRefresh, kRefresh}));
    }
    {
        Fixture f;
        f.SignIn();
        f.provider.replies = {down, down, down, down, down};
        COAuthTokens tokens(f.list, f.dataDir, f.provider.Client());
        int waited = 0;
        tokens.SetWait(
            [&waited](std::chrono::milliseconds, const platform::CancelCheck&)
            {
                ++waited;
                return true;
            });
        std::string token;
        std::string reason;
        EXPECT_EQ(tokens.Current(token, reason, {}), COAuthTokens::Result::Unreachable);
        EXPECT_EQ(waited, 3);
        EXPECT_EQ(f.provider.replies.size(), 1u);
    }
    {
        Fixture f;
        f.SignIn();
        f.provider.replies = {down};
        COAuthTokens tokens(f.list, f.dataDir, f.provider.Client());
        tokens.SetWait([](std::chrono::milliseconds, const platform::CancelCheck&)
                       { return false; });
        std::string token;
        std::string reason;
        EXPECT_EQ(tokens.Current(token, reason, {}), COAuthTokens::Result::Cancelled);
    }
}

#ifndef _WIN32
TEST(OAuthTokens, TokenCommandFirstLineOrItsError)
{
    struct Case
    {
        const char* command;
        COAuthTokens::Result result;
        const char* token;  // on Ok
        const char* reason; // otherwise, a part of it
    };
    const Case cases[] = {
        {"printf '  tok-1  \\nsecond line\\n'", COAuthTokens::Result::Ok, "tok-1", ""},
        {"echo 'helper: not signed in' >&2; exit 3", COAuthTokens::Result::Unreachable, "",
         "The token command failed: helper: not signed in"},
        {"true", COAuthTokens::Result::Unreachable, "", "printed no token"},
        {"exit 4", COAuthTokens::Result::Unreachable, "", "exit code 4"},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        f.list.m_strOAuthTokenCommand = c.command;
        COAuthTokens tokens(f.list, f.dataDir, f.provider.Client());
        std::string token;
        std::string reason;
        EXPECT_EQ(tokens.Current(token, reason, {}), c.result) << c.command;
        EXPECT_EQ(token, c.token) << c.command;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.command << ": " << reason;
    }
}
#endif

// A provider's refresh token may hold any byte: the store gives back exactly what it kept, and
// a store written by an earlier version (the token as it is, after a byte-order mark) still
// reads.
TEST(OAuthTokenStore, KeepsEveryByteOfATokenAndReadsOlderStores)
{
    Fixture f;
    for (const std::string& refresh :
         {std::string("1//plain-token_ABC"), std::string("line\r\nend"), std::string(" blanks "),
          std::string("\"quoted\""), std::string("semi;colon=x\x01\xFF")})
    {
        f.SignIn(refresh);
        EXPECT_EQ(f.Stored(), refresh);
    }
    std::string error;
    ASSERT_TRUE(platform::WriteSecretFile(COAuthTokenStore(f.dataDir, f.list.m_strFilePath).Path(),
                                          "\xEF\xBB\xBF[OAUTH]\r\nREFRESHTOKEN=1//older\r\n",
                                          error))
        << error;
    EXPECT_EQ(f.Stored(), "1//older");
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/UnsubscribeLink.h"
#include "support/TestPaths.h"

#include "parlendo/CServedLists.h"
#include "parlendo/CUnsubscribeService.h"
#include "parlendo/LinkToken.h"
#include "parlendo/UnsubscribeRequest.h"

namespace
{

const std::string kKey = "a list's secret of thirty-two characters or more";
const std::string kOtherKey = "another list's secret, thirty-two characters long";

std::string TokenOf(const std::string& key, const std::string& address)
{
    std::string token;
    EXPECT_TRUE(UnsubscribeToken(key, address, token));
    return token;
}

HttpRequest Request(const std::string& method, const HttpFields& query, const HttpFields& form = {},
                    const std::string& path = "/unsubscribe")
{
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.form = form;
    return request;
}

HttpFields Link(const std::string& list, const std::string& email, const std::string& key)
{
    return {{"list", list}, {"email", email}, {"token", TokenOf(key, email)}};
}

const HttpFields kOneClick = {{"List-Unsubscribe", "One-Click"}};

std::string Header(const HttpAnswer& answer, const std::string& name)
{
    for (const auto& [key, value] : answer.headers)
        if (key == name)
            return value;
    return {};
}

CServedLists::List List(const std::string& listId, const std::string& name, const std::string& key)
{
    return {"/srv/parlendo/lists/" + listId + ".list", listId, name, key, "members", 1};
}

// The service over two lists, with a table that records what it was asked and answers as told.
class UnsubscribeServiceTest : public ::testing::Test
{
protected:
    UnsubscribeServiceTest()
    {
        m_lists.Add(List("7", "Club News & <Friends>", kKey));
        m_lists.Add(List("8", "Other", kOtherKey));
    }

    HttpAnswer Answer(const HttpRequest& request)
    {
        const CUnsubscribeService service(
            m_lists,
            [this](const CServedLists::List& list, const std::string& address)
            {
                m_asked.push_back(list.listId + " " + address);
                return m_outcome;
            },
            [this](const std::string& line) { m_notes.push_back(line); });
        return service.Answer(request);
    }

    CServedLists m_lists;
    CMemberUnsubscriber::Outcome m_outcome{true, {{"ann@example.org", 1}}, ""};
    std::vector<std::string> m_asked;
    std::vector<std::string> m_notes;
};

} // namespace

// Which requests are the service's, and what each asks.
TEST(UnsubscribeRequest, ReadsTheKindFromPathMethodAndForm)
{
    using Kind = UnsubscribeRequest::Kind;
    const HttpFields link = {{"email", "ann@example.org"}, {"token", "t"}};
    struct Case
    {
        const char* method;
        const char* path;
        HttpFields form;
        Kind kind;
    };
    const Case cases[] = {
        {"GET", "/unsubscribe", {}, Kind::Show},
        {"HEAD", "/unsubscribe", {}, Kind::Show},
        {"GET", "/unsubscribe", kOneClick, Kind::Show}, // a GET never unsubscribes
        {"POST", "/unsubscribe", kOneClick, Kind::OneClick},
        {"POST", "/unsubscribe", {}, Kind::NotOneClick},
        {"POST", "/unsubscribe", {{"List-Unsubscribe", "one-click"}}, Kind::NotOneClick},
        {"POST", "/unsubscribe", {{"List-Unsubscribe", "One-Click "}}, Kind::NotOneClick},
        {"POST", "/unsubscribe", {{"list-unsubscribe", "One-Click"}}, Kind::NotOneClick},
        {"POST",
         "/unsubscribe",
         {{"List-Unsubscribe", "One-Click"}, {"List-Unsubscribe", "No"}},
         Kind::NotOneClick},
        {"POST", "/unsubscribe", {{"x", "1"}, {"List-Unsubscribe", "One-Click"}}, Kind::OneClick},
        {"PUT", "/unsubscribe", kOneClick, Kind::MethodNotAllowed},
        {"DELETE", "/unsubscribe", {}, Kind::MethodNotAllowed},
        {"get", "/unsubscribe", {}, Kind::MethodNotAllowed}, // methods are case-sensitive
        {"GET", "/", {}, Kind::NotFound},
        {"GET", "/unsubscribe/", {}, Kind::NotFound},
        {"GET", "/Unsubscribe", {}, Kind::NotFound},
        {"POST", "/unsubscribe/../etc/passwd", kOneClick, Kind::NotFound},
        {"PUT", "/other", {}, Kind::NotFound},
    };
    for (const Case& c : cases)
    {
        const UnsubscribeRequest request =
            InterpretRequest(Request(c.method, link, c.form, c.path));
        EXPECT_EQ(request.kind, c.kind) << c.method << " " << c.path;
    }
}

// The link's arguments: email and token once each, list once at most.
TEST(UnsubscribeRequest, TakesALinkOnlyWhenEachArgumentComesOnce)
{
    struct Case
    {
        HttpFields query;
        bool complete;
        const char* listId; // nullptr: none
    };
    const Case cases[] = {
        {{{"list", "7"}, {"email", "a@b.org"}, {"token", "t"}}, true, "7"},
        {{{"token", "t"}, {"email", "a@b.org"}, {"list", ""}}, true, ""},
        {{{"email", "a@b.org"}, {"token", "t"}}, true, nullptr},
        {{{"email", "a@b.org"}, {"token", "t"}, {"utm_source", "x"}}, true, nullptr},
        {{{"email", "a@b.org"}}, false, nullptr},
        {{{"token", "t"}}, false, nullptr},
        {{}, false, nullptr},
        {{{"email", "a@b.org"}, {"email", "c@d.org"}, {"token", "t"}}, false, nullptr},
        {{{"email", "a@b.org"}, {"token", "t"}, {"token", "t"}}, false, nullptr},
        {{{"list", "7"}, {"list", "8"}, {"email", "a@b.org"}, {"token", "t"}}, false, nullptr},
        {{{"Email", "a@b.org"}, {"token", "t"}}, false, nullptr},
    };
    for (const Case& c : cases)
    {
        const UnsubscribeRequest request = InterpretRequest(Request("GET", c.query));
        EXPECT_EQ(request.complete, c.complete) << ::testing::PrintToString(c.query);
        if (!c.complete)
            continue;
        EXPECT_EQ(request.email, "a@b.org");
        EXPECT_EQ(request.token, "t");
        EXPECT_EQ(request.listId.has_value(), c.listId != nullptr);
        if (c.listId != nullptr)
        {
            EXPECT_EQ(*request.listId, c.listId);
        }
    }
}

// The token is the address's under the list's key, in lowercase hex, exactly.
TEST(LinkToken, MatchesTheTokenOfTheAddressUnderTheKeyOnly)
{
    const std::string address = "ann@example.org";
    const std::string token = TokenOf(kKey, address);
    std::string upper = token;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string lastWrong = token;
    lastWrong.back() = lastWrong.back() == '0' ? '1' : '0';

    EXPECT_TRUE(IsLinkToken(kKey, address, token));
    EXPECT_FALSE(IsLinkToken(kOtherKey, address, token));
    EXPECT_FALSE(IsLinkToken(kKey, "Ann@example.org", token)); // the stored form, exactly
    EXPECT_FALSE(IsLinkToken(kKey, address, lastWrong));
    EXPECT_FALSE(IsLinkToken(kKey, address, token.substr(0, 63)));
    EXPECT_FALSE(IsLinkToken(kKey, address, token + "0"));
    EXPECT_FALSE(IsLinkToken(kKey, address, ""));
    EXPECT_FALSE(IsLinkToken(kKey, address, upper));
}

// A link names its list by LISTID; without one it is the only list's, or nobody's.
TEST(ServedLists, FindsTheListALinkNames)
{
    CServedLists lists;
    EXPECT_EQ(lists.Find(std::nullopt), nullptr);
    lists.Add(List("7", "News", kKey));
    ASSERT_NE(lists.Find(std::nullopt), nullptr);
    EXPECT_EQ(lists.Find(std::nullopt)->listId, "7");
    EXPECT_EQ(lists.Find(std::string("7"))->listId, "7");
    EXPECT_EQ(lists.Find(std::string("8")), nullptr);
    EXPECT_EQ(lists.Find(std::string("")), nullptr);
    lists.Add(List("8", "Other", kOtherKey));
    EXPECT_EQ(lists.Find(std::nullopt), nullptr);
    EXPECT_EQ(lists.Find(std::string("8"))->name, "Other");
}

// The lists folder read as send reads it: a list that send would refuse, or that cannot check
// a token, is named and not served.
TEST(ServedLists, ServesTheListsThatCanCheckTheirLinks)
{
    const std::string dir = testsupport::MakeTempDir("served_lists");
    const auto write = [&dir](const std::string& name, const std::string& text)
    { std::ofstream(dir + name, std::ios::binary) << text; };
    const std::string key = "UNSUBSCRIBEKEY=" + kKey + "\r\n";
    write("news.list", "[LIST]\r\nNAME=Caf\xE9 News\r\nLISTID=7\r\n" + key +
                           "[DB]\r\nTABLE=members\r\n[SMTP]\r\nCHARSET=iso-8859-1\r\n"
                           "[RETURNS]\r\nUNSUBSCRIBED=5\r\n");
    write("nokey.list", "[LIST]\r\nNAME=No key\r\nLISTID=8\r\n[DB]\r\nTABLE=members\r\n");
    write("notable.list", "[LIST]\r\nNAME=No table\r\nLISTID=9\r\n" + key);
    write("invalid.list", "[LIST]\r\nNAME=Bad\r\nLISTID=10\r\n" + key +
                              "[DB]\r\nTABLE=members\r\n[SMTP]\r\nTLS=yes\r\n");
    write("empty.list", "");

    const std::filesystem::path before = std::filesystem::current_path();
    CServedLists lists;
    std::vector<std::string> refused;
    const bool read = lists.Load(dir, refused);
    std::filesystem::current_path(before);

    ASSERT_TRUE(read);
    ASSERT_EQ(lists.Lists().size(), 1U);
    const CServedLists::List& news = lists.Lists().front();
    EXPECT_EQ(news.listId, "7");
    EXPECT_EQ(news.name, "Caf\xC3\xA9 News"); // the pages are UTF-8
    EXPECT_EQ(news.key, kKey);
    EXPECT_EQ(news.table, "members");
    EXPECT_EQ(news.statusUnsubscribed, 5);
    const auto named = [&refused](const std::string& text)
    {
        return std::any_of(refused.begin(), refused.end(),
                           [&text](const std::string& line)
                           { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(named("nokey.list is not served: it has no UNSUBSCRIBEKEY")) << refused.size();
    EXPECT_TRUE(named("notable.list is not served: it names no member table"));
    EXPECT_TRUE(named("invalid.list is not served: its settings are not valid"));
    EXPECT_TRUE(named("TLS=\"yes\""));
    EXPECT_TRUE(named("empty.list is not served: it is empty"));
    for (const std::string& line : refused)
        EXPECT_EQ(line.find(kKey), std::string::npos) << "the key is never shown";
}

// A GET shows the page and changes nothing; its button posts the one-click form back.
TEST_F(UnsubscribeServiceTest, AGetShowsThePageAndNeverUnsubscribes)
{
    for (const char* method : {"GET", "HEAD"})
    {
        const HttpAnswer answer =
            Answer(Request(method, Link("7", "<b>ann</b>@example.org", kKey), kOneClick));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentType, "text/html; charset=utf-8");
        EXPECT_NE(answer.body.find("Club News &amp; &lt;Friends&gt;"), std::string::npos);
        EXPECT_NE(answer.body.find("&lt;b&gt;ann&lt;/b&gt;@example.org"), std::string::npos);
        EXPECT_EQ(answer.body.find("<b>"), std::string::npos);
        EXPECT_NE(answer.body.find("<form method=\"post\">"), std::string::npos);
        EXPECT_NE(answer.body.find("name=\"List-Unsubscribe\" value=\"One-Click\""),
                  std::string::npos);
        EXPECT_EQ(Header(answer, "Cache-Control"), "no-store");
        EXPECT_EQ(Header(answer, "Referrer-Policy"), "no-referrer");
    }
    EXPECT_TRUE(m_asked.empty());
    EXPECT_TRUE(m_notes.empty());
}

// A one-click POST with the member's token unsubscribes; whether the address was a member,
// or one already unsubscribed, the answer is the same.
TEST_F(UnsubscribeServiceTest, AOneClickPostUnsubscribesAndTellsNothingOfMembership)
{
    const HttpAnswer member =
        Answer(Request("POST", Link("7", "ann@example.org", kKey), kOneClick));
    EXPECT_EQ(member.status, 200);
    EXPECT_NE(member.body.find("Unsubscribed"), std::string::npos);
    m_outcome.changed.clear();
    const HttpAnswer stranger =
        Answer(Request("POST", Link("7", "bob@example.org", kKey), kOneClick));
    EXPECT_EQ(stranger.status, member.status);
    EXPECT_EQ(stranger.body, member.body);
    EXPECT_EQ(stranger.headers, member.headers);
    EXPECT_EQ(m_asked, (std::vector<std::string>{"7 ann@example.org", "7 bob@example.org"}));
}

// A link with a token that is not its own, of another list, incomplete, or naming no list
// served changes nothing and gets one answer, whoever the address is.
TEST_F(UnsubscribeServiceTest, AForgedLinkChangesNothingAndIsAnsweredAlike)
{
    const std::string ann = "ann@example.org";
    const std::vector<HttpFields> forged = {
        {{"list", "7"}, {"email", ann}, {"token", TokenOf(kOtherKey, ann)}},
        {{"list", "7"}, {"email", ann}, {"token", TokenOf(kKey, "bob@example.org")}},
        {{"list", "8"}, {"email", ann}, {"token", TokenOf(kKey, ann)}},
        {{"list", "9"}, {"email", ann}, {"token", TokenOf(kKey, ann)}},
        {{"email", ann}, {"token", TokenOf(kKey, ann)}}, // two lists: the list is needed
        {{"list", "7"}, {"email", ann}},
        {{"list", "7"}, {"email", ann}, {"token", ""}},
        {{"list", "7"}, {"email", "nobody@example.org"}, {"token", TokenOf(kKey, ann)}},
    };
    const HttpAnswer first = Answer(Request("POST", forged.front(), kOneClick));
    EXPECT_EQ(first.status, 400);
    EXPECT_NE(first.body.find("This link is not valid"), std::string::npos);
    for (const HttpFields& query : forged)
        for (const char* method : {"GET", "POST"})
        {
            const HttpAnswer answer = Answer(Request(method, query, kOneClick));
            EXPECT_EQ(answer.status, first.status) << ::testing::PrintToString(query);
            EXPECT_EQ(answer.body, first.body) << ::testing::PrintToString(query);
        }
    EXPECT_TRUE(m_asked.empty());
    for (const std::string& note : m_notes)
        EXPECT_EQ(note.find(TokenOf(kKey, ann)), std::string::npos) << "no token in the log";
}

// A link without list= is the only list's when one list is served.
TEST_F(UnsubscribeServiceTest, ALinkWithoutAListIsTheOnlyListsOne)
{
    m_lists = CServedLists();
    m_lists.Add(List("7", "News", kKey));
    const HttpAnswer answer = Answer(
        Request("POST", {{"email", "ann@example.org"}, {"token", TokenOf(kKey, "ann@example.org")}},
                kOneClick));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(m_asked, (std::vector<std::string>{"7 ann@example.org"}));
}

// A table that could not be written in time: 503 with Retry-After, so that the provider posts
// again, and a note of it.
TEST_F(UnsubscribeServiceTest, ABusyTableIsAnsweredTryAgainLater)
{
    m_outcome = {false, {}, "database is locked"};
    const HttpAnswer answer =
        Answer(Request("POST", Link("7", "ann@example.org", kKey), kOneClick));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(Header(answer, "Retry-After"),
              std::to_string(CUnsubscribeService::kRetryAfterSeconds));
    ASSERT_EQ(m_notes.size(), 1U);
    EXPECT_NE(m_notes[0].find("answered 503: database is locked"), std::string::npos);
}

// Everything else: other paths, other methods, a POST that is no one-click, and what the
// listener refused.
TEST_F(UnsubscribeServiceTest, OtherRequestsGetTheirOwnAnswers)
{
    const HttpFields link = Link("7", "ann@example.org", kKey);
    struct Case
    {
        HttpRequest request;
        int status;
    };
    HttpRequest tooLarge = Request("POST", link, kOneClick);
    tooLarge.refused = HttpRequest::Refused::BodyTooLarge;
    HttpRequest tooManyHeaders = Request("GET", link);
    tooManyHeaders.refused = HttpRequest::Refused::TooManyHeaders;
    HttpRequest notAForm = Request("POST", link);
    notAForm.refused = HttpRequest::Refused::BodyNotAForm;
    const Case cases[] = {
        {Request("GET", link, {}, "/"), 404},
        {Request("POST", link, kOneClick, "/unsubscribe.php"), 404},
        {Request("PUT", link, kOneClick), 405},
        {Request("POST", link, {{"List-Unsubscribe", "Yes"}}), 400},
        {tooLarge, 413},
        {tooManyHeaders, 431},
        {notAForm, 415},
    };
    for (const Case& c : cases)
    {
        const HttpAnswer answer = Answer(c.request);
        EXPECT_EQ(answer.status, c.status) << c.request.method << " " << c.request.path;
        EXPECT_EQ(answer.contentType, "text/html; charset=utf-8");
        EXPECT_EQ(Header(answer, "Allow"), c.status == 405 ? "GET, HEAD, POST" : "");
    }
    EXPECT_TRUE(m_asked.empty());
}

// What the log says of a change made, and of a valid link that changed nothing.
TEST(UnsubscribeService, NotesEachChangeMade)
{
    const CServedLists::List list = List("7", "News", kKey);
    EXPECT_EQ(
        CUnsubscribeService::ChangeLines(
            list, "Ann@example.org", {true, {{"Ann@example.org", 1}, {"ann@example.org", 1}}, ""}),
        (std::vector<std::string>{
            "unsubscribed Ann@example.org from list 7 (/srv/parlendo/lists/7.list): status 1",
            "unsubscribed ann@example.org from list 7 (/srv/parlendo/lists/7.list): status 1"}));
    EXPECT_EQ(
        CUnsubscribeService::ChangeLines(list, "bob@example.org", {true, {}, ""}),
        (std::vector<std::string>{"bob@example.org on list 7 (/srv/parlendo/lists/7.list): no "
                                  "subscribed member, nothing changed"}));
}

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/ListRegistry.h"
#include "platform/Directory.h"
#include "support/TestPaths.h"

namespace
{

// Loading changes the current directory; every test gets it back.
class ListRegistryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_strHome = platform::CurrentDirectory();
        m_strDir = testsupport::MakeTempDir("lists");
    }
    void TearDown() override { platform::ChangeDirectory(m_strHome); }

    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(m_strDir + name, std::ios::binary) << text;
    }

    std::string m_strHome;
    std::string m_strDir;
};

TEST_F(ListRegistryTest, LaterFileWinsForTheSameListIdAndCwdStaysInTheListDirectory)
{
    Write("a.list", "[LIST]\r\nNAME=Alpha\r\nLISTID=7\r\n");
    Write("b.list", "[LIST]\r\nNAME=Beta\r\nLISTID=7\r\n");
    Write("c.LIST", "[LIST]\r\nNAME=Gamma\r\nLISTID=8\r\n");
    Write("d.list.bak", "[LIST]\r\nNAME=Old\r\nLISTID=9\r\n");
    ListRegistry lists;
    ASSERT_TRUE(lists.Load(m_strDir));
    const ListInfo* seven = lists.Find("7");
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->m_strName, "Beta");
    EXPECT_EQ(seven->m_strFilePath,
              platform::CurrentDirectory() + platform::kPathSeparator + "b.list");
    ASSERT_NE(lists.Find("8"), nullptr);
    EXPECT_EQ(lists.Find("9"), nullptr);
    EXPECT_EQ(lists.Find(" 7"), nullptr);
    EXPECT_EQ(platform::CurrentDirectory() + "/", m_strDir);
}

TEST_F(ListRegistryTest, ReadsEveryKeyWithDefaultsAndDecodedPasswords)
{
    Write("x.list", "[LIST]\r\nLISTID=1\r\nEMAIL=list@example.org\r\n"
                    "[SMTP]\r\nSERVER=mail.example.org\r\nPORT=\"2525\"\r\nTIMEOUT=30\r\n"
                    "USER=u\r\nPASS=c2VjcmV0\r\n[POP]\r\nPASS=\r\n[DB]\r\nTABLE=members\r\n");
    Write("y.list", "[LIST]\r\nNAME=Y\r\n"
                    "[SMTP]\r\nPASS=YWIAY2Q=\r\nTLS=1\r\nTLSVERIFY=0\r\nTLSCAFILE=/etc/ca.pem\r\n"
                    "[POP]\r\ntls=2\r\nTlsVerify=0\r\nTLSCAFILE=pop.pem\r\n"); // "ab\0cd": cut at 0
    ListRegistry lists;
    ASSERT_TRUE(lists.Load(m_strDir));
    const ListInfo* x = lists.Find("1");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->m_strEmail, "list@example.org");
    EXPECT_EQ(x->m_strTable, "members");
    EXPECT_EQ(x->m_nSmtpPort, 2525);
    EXPECT_EQ(x->m_nSmtpTimeout, 30);
    EXPECT_TRUE(x->m_invalidSettings.empty());
    EXPECT_EQ(x->m_strSmtpPass, "secret");
    EXPECT_EQ(x->m_strPopPass, "");
    EXPECT_EQ(x->m_nSmtpAuth, 2);
    EXPECT_EQ(x->m_nPopPort, 110);
    EXPECT_EQ(x->m_nPopTimeout, 60);
    EXPECT_EQ(x->m_strSubjectAdd, "Subscribe");
    EXPECT_EQ(x->m_nStatusUnsubscribed, 1);
    EXPECT_EQ(x->m_nStatusBounced, 2);
    EXPECT_EQ(x->m_nStatusComplained, 3);
    EXPECT_EQ(x->m_nSoftLimit, 3);
    EXPECT_EQ(x->m_nSoftDays, 30);
    EXPECT_EQ(x->m_strCharset, "iso-8859-1");
    // TLS keys: off by default, with checks on; the manager writes none of them.
    EXPECT_EQ(x->m_nSmtpTls, 0);
    EXPECT_EQ(x->m_nSmtpTlsVerify, 1);
    EXPECT_EQ(x->m_strSmtpTlsCaFile, "");
    EXPECT_EQ(x->m_nPopTls, 0);
    EXPECT_EQ(x->m_nPopTlsVerify, 1);
    EXPECT_EQ(x->m_nSmtpPipelining, 0);
    // No LISTID: empty, found by an empty job LISTID.
    const ListInfo* y = lists.Find("");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->m_strSmtpPass, "ab");
    EXPECT_EQ(y->m_nActive, 1);
    EXPECT_EQ(y->m_nSmtpTls, 1);
    EXPECT_EQ(y->m_nSmtpTlsVerify, 0);
    EXPECT_EQ(y->m_strSmtpTlsCaFile, "/etc/ca.pem");
    EXPECT_EQ(y->m_nPopTls, 2);
    EXPECT_EQ(y->m_nPopTlsVerify, 0);
    EXPECT_EQ(y->m_strPopTlsCaFile, "pop.pem");
}

// The mail settings accept exactly their listed values: a mistyped TLS, TLSVERIFY, port, login
// method or time-out is an error naming the file and the key, never a silent 0 (a TLS "yes"
// read as 0 would send the password in clear).
TEST_F(ListRegistryTest, MailSettingsAreReadStrictly)
{
    struct Case
    {
        const char* text;    // list file body after [LIST]
        const char* invalid; // expected error fragment, or "" when accepted
    };
    const Case cases[] = {
        {"[SMTP]\r\nTLS=yes\r\n", "[SMTP] TLS=\"yes\" (accepted: 0, 1 or 2)"},
        {"[SMTP]\r\nTLS=STARTTLS\r\n", "[SMTP] TLS=\"STARTTLS\""},
        {"[SMTP]\r\nTLS=3\r\n", "[SMTP] TLS=\"3\""},
        {"[SMTP]\r\nTLS=1x\r\n", "[SMTP] TLS=\"1x\""},
        {"[SMTP]\r\nTLSVERIFY=yes\r\n", "[SMTP] TLSVERIFY=\"yes\" (accepted: 0 or 1)"},
        {"[SMTP]\r\nTLSVERIFY=\r\n", "[SMTP] TLSVERIFY=\"\""},
        {"[SMTP]\r\nTLSVERIFY=-0\r\n", "[SMTP] TLSVERIFY=\"-0\""},
        {"[SMTP]\r\nPORT=25x\r\n", "[SMTP] PORT=\"25x\" (accepted: 1 to 65535)"},
        {"[SMTP]\r\nPORT=70000\r\n", "[SMTP] PORT=\"70000\""},
        {"[SMTP]\r\nPORT=0\r\n", "[SMTP] PORT=\"0\""},
        {"[SMTP]\r\nAUTH=login\r\n", "[SMTP] AUTH=\"login\""},
        {"[SMTP]\r\nAUTH=5\r\n", "[SMTP] AUTH=\"5\""},
        {"[SMTP]\r\nTIMEOUT=abc\r\n", "[SMTP] TIMEOUT=\"abc\""},
        {"[SMTP]\r\nTIMEOUT=0\r\n", "[SMTP] TIMEOUT=\"0\""},
        {"[SMTP]\r\nTIMEOUT=99999999999\r\n", "[SMTP] TIMEOUT=\"99999999999\""},
        {"[SMTP]\r\nAUTH=1\r\n[POP]\r\nTLS=on\r\n", "[POP] TLS=\"on\""},
        {"[SMTP]\r\nAUTH=1\r\n[POP]\r\nPORT=\r\n", "[POP] PORT=\"\""},
        {"[SMTP]\r\nAUTH=1\r\n[POP]\r\nTLSVERIFY=no\r\n", "[POP] TLSVERIFY=\"no\""},
        {"[SMTP]\r\nPIPELINING=yes\r\n", "[SMTP] PIPELINING=\"yes\" (accepted: 0 or 1)"},
        {"[SMTP]\r\nPIPELINING=2\r\n", "[SMTP] PIPELINING=\"2\""},
        {"[SMTP]\r\nPIPELINING=\r\n", "[SMTP] PIPELINING=\"\""},
        {"[SMTP]\r\nSESSIONS=0\r\n", "[SMTP] SESSIONS=\"0\" (accepted: 1 to 16)"},
        {"[SMTP]\r\nSESSIONS=17\r\n", "[SMTP] SESSIONS=\"17\""},
        {"[SMTP]\r\nRATE=30\r\n", "[SMTP] RATE=\"30\" (accepted: n/seconds"},
        {"[SMTP]\r\nRATE=30/0\r\n", "[SMTP] RATE=\"30/0\""},
        {"[SMTP]\r\nRATE=0/60\r\n", "[SMTP] RATE=\"0/60\""},
        {"[SMTP]\r\nRATE=30/60s\r\n", "[SMTP] RATE=\"30/60s\""},
        {"[SMTP]\r\nRATE=30 / 60\r\n", "[SMTP] RATE=\"30 / 60\""},
        {"[SMTP]\r\nRATE=30/60/2\r\n", "[SMTP] RATE=\"30/60/2\""},
        {"[SMTP]\r\nRATE=30/86401\r\n", "[SMTP] RATE=\"30/86401\""},
        {"[SMTP]\r\nBACKOFF=15m\r\n", "[SMTP] BACKOFF=\"15m\" (accepted: 0 to 86400 seconds)"},
        {"[SMTP]\r\nBACKOFF=-1\r\n", "[SMTP] BACKOFF=\"-1\""},
        {"[SMTP]\r\nMAXPERDAY=0\r\n", "[SMTP] MAXPERDAY=\"0\" (accepted: 1 to 10000000)"},
        {"[SMTP]\r\nMAXPERDAY=500/day\r\n", "[SMTP] MAXPERDAY=\"500/day\""},
        {"[RETURNS]\r\nBOUNCED=0\r\n", "[RETURNS] BOUNCED=\"0\" (accepted: 1 to 999999999)"},
        {"[RETURNS]\r\nUNSUBSCRIBED=-1\r\n", "[RETURNS] UNSUBSCRIBED=\"-1\""},
        {"[RETURNS]\r\nCOMPLAINED=spam\r\n", "[RETURNS] COMPLAINED=\"spam\""},
        {"[RETURNS]\r\nBOUNCED=1\r\n", "UNSUBSCRIBED, BOUNCED and COMPLAINED must differ"},
        {"[RETURNS]\r\nSOFTLIMIT=0\r\n", "[RETURNS] SOFTLIMIT=\"0\" (accepted: 1 to 100)"},
        {"[RETURNS]\r\nSOFTDAYS=3651\r\n", "[RETURNS] SOFTDAYS=\"3651\""},
        {"[SMTP]\r\nAUTH=1\r\n[POP]\r\nREMOVEMSG=yes\r\n", "[POP] REMOVEMSG=\"yes\""},
        // Accepted forms, and [POP] values that no login uses.
        {"[RETURNS]\r\nUNSUBSCRIBED=9\r\nBOUNCED=8\r\nCOMPLAINED=7\r\nSOFTLIMIT=5\r\n"
         "SOFTDAYS=60\r\n",
         ""},
        {"[SMTP]\r\nTLS=2\r\nTLSVERIFY=0\r\nPORT=465\r\nAUTH=4\r\nTIMEOUT=86400\r\n", ""},
        {"[SMTP]\r\nTLS=\"1\"\r\nPORT= 587 \r\n", ""},
        {"[SMTP]\r\nPIPELINING=1\r\n", ""},
        {"[SMTP]\r\nPIPELINING=0\r\n", ""},
        {"[SMTP]\r\nSESSIONS=16\r\nRATE=30/60\r\nBACKOFF=0\r\nMAXPERDAY=500\r\n", ""},
        {"[SMTP]\r\nRATE=1000000/86400\r\nBACKOFF=86400\r\nMAXPERDAY=10000000\r\n", ""},
        {"[SMTP]\r\nAUTH=2\r\n[POP]\r\nTLS=on\r\nPORT=x\r\n", ""},
        {"[SMTP]\r\nAUTH=1\r\n[POP]\r\nTLS=1\r\nPORT=995\r\nTIMEOUT=5\r\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string path = m_strDir + "strict.list";
        Write("strict.list", std::string("[LIST]\r\nLISTID=1\r\n") + c.text);
        ListInfo info;
        ReadListFile(path, info);
        if (*c.invalid == '\0')
        {
            EXPECT_TRUE(info.m_invalidSettings.empty());
            continue;
        }
        ASSERT_EQ(info.m_invalidSettings.size(), 1u);
        EXPECT_EQ(info.m_invalidSettings[0].rfind("Invalid setting in " + path + ": ", 0), 0u);
        EXPECT_NE(info.m_invalidSettings[0].find(c.invalid), std::string::npos)
            << info.m_invalidSettings[0];
        // The default stands in the record: nothing reads the mistyped value.
        EXPECT_EQ(info.m_nSmtpTls, 0);
    }
}

// The accepted forms of the keys beyond the manager's land in the record as written.
TEST_F(ListRegistryTest, ProviderLimitKeysReachTheRecord)
{
    const std::string path = m_strDir + "limits.list";
    Write("limits.list", "[LIST]\r\nLISTID=1\r\n[SMTP]\r\nSESSIONS=4\r\nRATE=30/60\r\n"
                         "BACKOFF=900\r\nMAXPERDAY=500\r\n");
    ListInfo info;
    ReadListFile(path, info);
    EXPECT_TRUE(info.m_invalidSettings.empty());
    EXPECT_EQ(info.m_nSmtpSessions, 4);
    EXPECT_EQ(info.m_nSmtpRateMessages, 30);
    EXPECT_EQ(info.m_nSmtpRateSeconds, 60);
    EXPECT_EQ(info.m_nSmtpBackoff, 900);
    EXPECT_EQ(info.m_nSmtpMaxPerDay, 500);
}

// HELONAME: a domain name or an address literal (RFC 5321 sections 4.1.1.1 and 4.1.3) goes
// into the record as written; anything else is an error naming the file and the key, and the
// machine's own name stays in use.
TEST_F(ListRegistryTest, HeloNameIsReadStrictly)
{
    const std::string longLabel(63, 'a');
    // 255 characters: four labels of 63 and three dots.
    const std::string longest = longLabel + "." + longLabel + "." + longLabel + "." + longLabel;
    struct Case
    {
        std::string value;
        bool accepted;
    };
    const Case cases[] = {
        {"mail.example.org", true},
        {"Mail-1.Example.ORG", true},
        {"relay", true},
        {longest, true},
        {longLabel + "a.example.org", false}, // a label of 64
        {longest + ".a", false},              // 257 characters
        {"[192.0.2.1]", true},
        {"[255.255.255.255]", true},
        {"[IPv6:2001:db8::1]", true},
        {"[ipv6:::1]", true},
        {"[IPv6:1:2:3:4:5:6:7:8]", true},
        {"[IPv6:::ffff:192.0.2.1]", true},
        {"[IPv6:1:2:3:4:5:6:192.0.2.1]", true},
        {"", false},
        {"vm.", false},
        {".example.org", false},
        {"mail..example.org", false},
        {"-mail.example.org", false},
        {"mail-.example.org", false},
        {"mail_1.example.org", false},
        {"mail.example.org extra", false},
        {"m\xC3\xBCller.de", false},
        {"192.0.2.1.", false},
        {"[192.0.2.256]", false},
        {"[192.0.2]", false},
        {"192.0.2.1]", false},
        {"[192.0.2.1", false},
        {"[mail.example.org]", false},
        {"[IPv6:1:2:3:4:5:6:7]", false},
        {"[IPv6:1:2:3:4:5:6:7:8:9]", false},
        {"[IPv6:1::2::3]", false},
        {"[IPv6:1:2:3:4:5:6:7::]", false}, // 7 groups beside "::"
        {"[IPv6:12345::1]", false},
        {"[IPv6:2001:db8::g]", false},
        {"[IPv6:192.0.2.1]", false},
        {"[2001:db8::1]", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        const std::string path = m_strDir + "helo.list";
        Write("helo.list", "[LIST]\r\nLISTID=1\r\n[SMTP]\r\nHELONAME=" + c.value + "\r\n");
        ListInfo info;
        ReadListFile(path, info);
        if (c.accepted)
        {
            EXPECT_TRUE(info.m_invalidSettings.empty());
            EXPECT_EQ(info.m_strSmtpHeloName, c.value);
            continue;
        }
        ASSERT_EQ(info.m_invalidSettings.size(), 1u);
        EXPECT_EQ(info.m_invalidSettings[0].rfind("Invalid setting in " + path +
                                                      ": [SMTP] "
                                                      "HELONAME=\"" +
                                                      c.value + "\" (accepted: a domain name",
                                                  0),
                  0u)
            << info.m_invalidSettings[0];
        EXPECT_EQ(info.m_strSmtpHeloName, "");
    }
    // Without the key the record holds no name: the machine's own is used.
    Write("plain.list", "[LIST]\r\nLISTID=1\r\n");
    ListInfo plain;
    ReadListFile(m_strDir + "plain.list", plain);
    EXPECT_EQ(plain.m_strSmtpHeloName, "");
    EXPECT_TRUE(plain.m_invalidSettings.empty());
}

// The list-header keys: accepted forms give the parts the messages are made from; any other
// value is an error naming the file and the key (a mistyped unsubscribe link must not reach
// every member), and the secret key is never shown.
TEST_F(ListRegistryTest, ListHeaderKeysAreReadStrictly)
{
    const std::string key = "k=" + std::string(32, 's'); // a key of 34 characters
    const std::string keyLine = "UNSUBSCRIBEKEY=" + key + "\r\n";
    const std::string web = "https://club.example/unsub?e=[EMAIL]&t=[TOKEN]";
    const std::string mail = "mailto:leave@club.example?subject=unsubscribe%20[EMAIL]";
    struct Case
    {
        std::string text; // [LIST] lines after LISTID (NAME=Club News, LISTID=news 7)
        std::string url;  // expected fields when accepted
        std::string mailto;
        std::string identifier;
        std::string invalid; // expected error fragment, or "" when accepted
    };
    const Case cases[] = {
        // Accepted forms.
        {"", "", "", "", ""},
        {"UNSUBSCRIBE=" + web + ", " + mail + "\r\n" + keyLine, web, mail, "", ""},
        {"UNSUBSCRIBE=" + mail + "," + web + "\r\n" + keyLine, web, mail, "", ""},
        {"UNSUBSCRIBE=" + mail + "\r\n", "", mail, "", ""},
        {"UNSUBSCRIBE=\"HTTP://club.example/u?a=1,2&e=[EMAIL]\"\r\n",
         "HTTP://club.example/u?a=1,2&e=[EMAIL]", "", "", ""},
        {"UNSUBSCRIBE=https://[::1]:8443/u\r\n", "https://[::1]:8443/u", "", "", ""},
        {"UNSUBSCRIBE=https://lists.example/u?list=[LIST]&e=[EMAIL]&t=[TOKEN]\r\n" + keyLine,
         "https://lists.example/u?list=[LIST]&e=[EMAIL]&t=[TOKEN]", "", "", ""},
        {"UNSUBSCRIBE=mailto:leave@club.example?subject=leave%20[LIST]\r\n", "",
         "mailto:leave@club.example?subject=leave%20[LIST]", "", ""},
        {"LISTIDDOMAIN=lists.club-example.org\r\n", "", "", "news-7.lists.club-example.org", ""},
        {"LISTIDDOMAIN=localhost\r\n", "", "", "news-7.localhost", ""},
        // UNSUBSCRIBE that is not one web URL and/or one mailto:.
        {"UNSUBSCRIBE=\r\n", "", "", "", "[LIST] UNSUBSCRIBE=\"\" (accepted: an http"},
        {"UNSUBSCRIBE=club.example/unsub\r\n", "", "", "", "UNSUBSCRIBE=\"club.example/unsub\""},
        {"UNSUBSCRIBE=ftp://club.example/u\r\n", "", "", "", "(accepted: an http"},
        {"UNSUBSCRIBE=https://a.example/u, https://b.example/u\r\n", "", "", "", "(accepted:"},
        {"UNSUBSCRIBE=mailto:a@x.example, mailto:b@x.example\r\n", "", "", "", "(accepted:"},
        {"UNSUBSCRIBE=https://club.example/un sub\r\n", "", "", "", "(accepted:"},
        {"UNSUBSCRIBE=https://club.example/u\tx\r\n", "", "", "", "(accepted:"},
        {"UNSUBSCRIBE=<https://club.example/u>\r\n", "", "", "", "(accepted:"},
        {"UNSUBSCRIBE=https://club.example/u>x\r\n", "", "", "", "(accepted:"},
        {"UNSUBSCRIBE=https://club.example/\xc3\xa9\r\n", "", "", "", "(accepted:"},
        {"UNSUBSCRIBE=https:///path\r\n", "", "", "", "(accepted:"},
        {"UNSUBSCRIBE=mailto:?subject=x\r\n", "", "", "", "(accepted:"},
        {"UNSUBSCRIBE=mailto:leave@\r\n", "", "", "", "(accepted:"},
        {"UNSUBSCRIBE=https://club.example/u,\r\n", "", "", "", "(accepted:"},
        {"UNSUBSCRIBE=https://club.example/u?e=[E-MAIL]\r\n", "", "", "",
         "(accepted placeholders: [EMAIL], [TOKEN] and [LIST])"},
        {"UNSUBSCRIBE=https://club.example/u?l=[LISTID]\r\n", "", "", "", "(accepted placeholders"},
        {"UNSUBSCRIBE=https://club.example/u?e=[" + std::string("email]\r\n"), "", "", "",
         "(accepted placeholders"},
        {"UNSUBSCRIBE=https://club.example/u?" + std::string(300, 'x') + "&e=[EMAIL]\r\n", "", "",
         "", "(too long for a header line"},
        // [TOKEN] needs a key; a key must be long enough and is never shown.
        {"UNSUBSCRIBE=" + web + "\r\n", "", "", "", "[TOKEN] needs [LIST] UNSUBSCRIBEKEY"},
        {"UNSUBSCRIBE=" + web + "\r\nUNSUBSCRIBEKEY=short\r\n", "", "", "",
         "[LIST] UNSUBSCRIBEKEY (hidden, 5 characters; accepted: a secret text of at least 32"},
        {"UNSUBSCRIBEKEY=\r\n", "", "", "", "[LIST] UNSUBSCRIBEKEY (hidden, 0 characters"},
        // LISTIDDOMAIN that is not a domain, and a LISTID that cannot become a dot-atom.
        {"LISTIDDOMAIN=\r\n", "", "", "", "[LIST] LISTIDDOMAIN=\"\" (accepted: a domain name"},
        {"LISTIDDOMAIN=lists..example\r\n", "", "", "", "LISTIDDOMAIN=\"lists..example\""},
        {"LISTIDDOMAIN=.example.org\r\n", "", "", "", "LISTIDDOMAIN=\".example.org\""},
        {"LISTIDDOMAIN=example.org.\r\n", "", "", "", "LISTIDDOMAIN=\"example.org.\""},
        {"LISTIDDOMAIN=-x.example\r\n", "", "", "", "LISTIDDOMAIN=\"-x.example\""},
        {"LISTIDDOMAIN=my_lists.example\r\n", "", "", "", "LISTIDDOMAIN=\"my_lists.example\""},
        {"LISTIDDOMAIN=lists example\r\n", "", "", "", "LISTIDDOMAIN=\"lists example\""},
        {"LISTIDDOMAIN=" + std::string(64, 'a') + ".example\r\n", "", "", "", "LISTIDDOMAIN="},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string path = m_strDir + "headers.list";
        Write("headers.list", "[LIST]\r\nNAME=Club News\r\nLISTID=news 7\r\n" + c.text +
                                  "[SMTP]\r\nSERVER=mail.example\r\n");
        ListInfo info;
        ReadListFile(path, info);
        if (c.invalid.empty())
        {
            EXPECT_TRUE(info.m_invalidSettings.empty())
                << (info.m_invalidSettings.empty() ? "" : info.m_invalidSettings[0]);
            EXPECT_EQ(info.m_strUnsubscribeUrl, c.url);
            EXPECT_EQ(info.m_strUnsubscribeMailto, c.mailto);
            EXPECT_EQ(info.m_strListIdentifier, c.identifier);
            continue;
        }
        ASSERT_EQ(info.m_invalidSettings.size(), 1u);
        EXPECT_EQ(info.m_invalidSettings[0].rfind("Invalid setting in " + path + ": ", 0), 0u);
        EXPECT_NE(info.m_invalidSettings[0].find(c.invalid), std::string::npos)
            << info.m_invalidSettings[0];
        EXPECT_EQ(info.m_invalidSettings[0].find("short"), std::string::npos);
        EXPECT_EQ(info.m_strListIdentifier, "");
    }
}

// [LIST] becomes the percent-encoded LISTID, whose length is known when the list is read: the
// bound counts that length exactly, and a target that names the list needs a LISTID.
TEST_F(ListRegistryTest, ListPlaceholderCountsTheEncodedListId)
{
    // The longest target: a header line of 998 characters (RFC 5322 section 2.1.1) less
    // "List-Unsubscribe: <>,".
    constexpr std::size_t kLongest = 977;
    const std::string head = "https://club.example/u?l=[LIST]&x=";
    // A target of `length` characters as written.
    const auto target = [&head](std::size_t length)
    { return head + std::string(length - head.size(), 'x'); };
    const struct
    {
        std::string listId;
        std::string target;
        std::string invalid; // expected error fragment, or "" when accepted
    } cases[] = {
        // "news 7" encodes as "news%207", two characters longer than "[LIST]".
        {"news 7", target(kLongest - 2), ""},
        {"news 7", target(kLongest - 1), "(too long for a header line"},
        // Each byte of the UTF-8 "\xc3\xa9" takes three characters: "caf%C3%A9" is three longer.
        {"caf\xc3\xa9", target(kLongest - 3), ""},
        {"caf\xc3\xa9", target(kLongest - 2), "(too long for a header line"},
        {"", "https://club.example/u?l=[LIST]", "[LIST] needs [LIST] LISTID, which is empty"},
        {"", "https://club.example/u?e=[EMAIL]", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.listId + " " + std::to_string(c.target.size()));
        Write("named.list", "[LIST]\r\nLISTID=" + c.listId + "\r\nUNSUBSCRIBE=" + c.target +
                                "\r\n[SMTP]\r\nSERVER=mail.example\r\n");
        ListInfo info;
        ReadListFile(m_strDir + "named.list", info);
        if (c.invalid.empty())
        {
            EXPECT_TRUE(info.m_invalidSettings.empty())
                << (info.m_invalidSettings.empty() ? "" : info.m_invalidSettings[0]);
            EXPECT_EQ(info.m_strUnsubscribeUrl, c.target);
            continue;
        }
        ASSERT_EQ(info.m_invalidSettings.size(), 1u);
        EXPECT_NE(info.m_invalidSettings[0].find(c.invalid), std::string::npos)
            << info.m_invalidSettings[0];
        EXPECT_EQ(info.m_strUnsubscribeUrl, "");
    }
}

TEST_F(ListRegistryTest, ListIdMustBecomeADotAtom)
{
    struct Case
    {
        const char* listId;
        const char* identifier; // "" when it cannot become a dot-atom
    };
    const Case cases[] = {
        {"7", "7.lists.example"},
        {"Club News", "Club-News.lists.example"},
        {"club  news\t2026", "club-news-2026.lists.example"},
        {"news.2026", "news.2026.lists.example"},
        {"a+b_c~d", "a+b_c~d.lists.example"},
        {"", ""},
        {"news..2026", ""},
        {".news", ""},
        {"news.", ""},
        {"news@club", ""},
        {"news(1)", ""},
        {"news\"x", ""},
        {"caf\xc3\xa9", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.listId);
        Write("id.list",
              std::string("[LIST]\r\nLISTID=") + c.listId + "\r\nLISTIDDOMAIN=lists.example\r\n");
        ListInfo info;
        ReadListFile(m_strDir + "id.list", info);
        EXPECT_EQ(info.m_strListIdentifier, c.identifier);
        EXPECT_EQ(info.m_invalidSettings.size(), *c.identifier == '\0' ? 1u : 0u);
        if (*c.identifier == '\0' && !info.m_invalidSettings.empty())
        {
            EXPECT_NE(info.m_invalidSettings[0].find("[LIST] LISTID="), std::string::npos);
        }
    }
    // At most 255 characters with the domain (RFC 2919).
    Write("id.list",
          "[LIST]\r\nLISTID=" + std::string(241, 'n') + "\r\nLISTIDDOMAIN=lists.example\r\n");
    ListInfo longest;
    ReadListFile(m_strDir + "id.list", longest);
    EXPECT_EQ(longest.m_strListIdentifier.size(), 255u);
    Write("id.list",
          "[LIST]\r\nLISTID=" + std::string(242, 'n') + "\r\nLISTIDDOMAIN=lists.example\r\n");
    ListInfo tooLong;
    ReadListFile(m_strDir + "id.list", tooLong);
    EXPECT_EQ(tooLong.m_invalidSettings.size(), 1u);
}

TEST_F(ListRegistryTest, LongValuesAreCutAndUnreadableEntriesAreNamed)
{
    Write("long.list", "[LIST]\r\nLISTID=L\r\nDESC=" + std::string(20000, 'd') + "\r\n");
    ASSERT_TRUE(std::filesystem::create_directory(m_strDir + "zz.list"));
    Write("empty.list", "");
    Write("nolist.list", "[SMTP]\r\nSERVER=mail.example.org\r\n");
    ListRegistry lists;
    ASSERT_TRUE(lists.Load(m_strDir));
    ASSERT_NE(lists.Find("L"), nullptr);
    EXPECT_EQ(lists.Find("L")->m_strDesc.size(), 15999u);
    // The folder, the empty file and the file without [LIST] give no record of defaults that
    // an empty LISTID would find: each is named with what it is.
    EXPECT_EQ(lists.Find(""), nullptr);
    std::vector<std::string> unreadable;
    for (const ListRegistry::Unreadable& file : lists.UnreadableFiles())
        unreadable.push_back(std::filesystem::path(file.path).filename().string() + ": " +
                             file.reason);
    EXPECT_EQ(unreadable, (std::vector<std::string>{
                              "empty.list: it is empty",
                              "nolist.list: it has no [LIST] section with keys: it is no list file",
                              "zz.list: it is not a file (a folder, or a link to nothing)"}));
}

TEST_F(ListRegistryTest, MissingDirectoryFailsWithAnEmptyRegistry)
{
    Write("a.list", "[LIST]\r\nLISTID=1\r\n");
    ListRegistry lists;
    ASSERT_TRUE(lists.Load(m_strDir));
    EXPECT_FALSE(lists.Load(m_strDir + "nothing"));
    EXPECT_EQ(lists.First(), nullptr);
    ASSERT_TRUE(lists.Load(testsupport::MakeTempDir("nolists")));
    EXPECT_EQ(lists.First(), nullptr);
}

} // namespace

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
    Write("y.list", "[SMTP]\r\nPASS=YWIAY2Q=\r\nTLS=1\r\nTLSVERIFY=0\r\nTLSCAFILE=/etc/ca.pem\r\n"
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
    EXPECT_EQ(x->m_strCharset, "iso-8859-1");
    // TLS keys: off by default, with checks on; the manager writes none of them.
    EXPECT_EQ(x->m_nSmtpTls, 0);
    EXPECT_EQ(x->m_nSmtpTlsVerify, 1);
    EXPECT_EQ(x->m_strSmtpTlsCaFile, "");
    EXPECT_EQ(x->m_nPopTls, 0);
    EXPECT_EQ(x->m_nPopTlsVerify, 1);
    EXPECT_EQ(x->m_nSmtpPipelining, 0);
    // No [LIST] section: empty LISTID, found by an empty job LISTID.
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
        // Accepted forms, and [POP] values that no login uses.
        {"[SMTP]\r\nTLS=2\r\nTLSVERIFY=0\r\nPORT=465\r\nAUTH=4\r\nTIMEOUT=86400\r\n", ""},
        {"[SMTP]\r\nTLS=\"1\"\r\nPORT= 587 \r\n", ""},
        {"[SMTP]\r\nPIPELINING=1\r\n", ""},
        {"[SMTP]\r\nPIPELINING=0\r\n", ""},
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

TEST_F(ListRegistryTest, LongValuesAreCutAndOddEntriesStillCount)
{
    Write("long.list", "[LIST]\r\nLISTID=L\r\nDESC=" + std::string(20000, 'd') + "\r\n");
    ASSERT_TRUE(std::filesystem::create_directory(m_strDir + "zz.list"));
    ListRegistry lists;
    ASSERT_TRUE(lists.Load(m_strDir));
    ASSERT_NE(lists.Find("L"), nullptr);
    EXPECT_EQ(lists.Find("L")->m_strDesc.size(), 15999u);
    // The folder gives a record of defaults at the head (it sorts after "long.list").
    ASSERT_NE(lists.First(), nullptr);
    EXPECT_EQ(lists.First()->m_strListId, "");
    EXPECT_EQ(lists.First()->m_nSmtpPort, 25);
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

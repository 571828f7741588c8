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
                    "[SMTP]\r\nSERVER=mail.example.org\r\nPORT=25x\r\nTIMEOUT=abc\r\n"
                    "USER=u\r\nPASS=c2VjcmV0\r\n[POP]\r\nPASS=\r\n[DB]\r\nTABLE=members\r\n");
    Write("y.list", "[SMTP]\r\nPASS=YWIAY2Q=\r\nTLS=1\r\nTLSVERIFY=0\r\nTLSCAFILE=/etc/ca.pem\r\n"
                    "[POP]\r\ntls=2\r\nTlsVerify=x\r\nTLSCAFILE=pop.pem\r\n"); // "ab\0cd": cut at 0
    ListRegistry lists;
    ASSERT_TRUE(lists.Load(m_strDir));
    const ListInfo* x = lists.Find("1");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->m_strEmail, "list@example.org");
    EXPECT_EQ(x->m_strTable, "members");
    EXPECT_EQ(x->m_nSmtpPort, 25);
    EXPECT_EQ(x->m_nSmtpTimeout, 0);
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
    // No [LIST] section: empty LISTID, found by an empty job LISTID.
    const ListInfo* y = lists.Find("");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->m_strSmtpPass, "ab");
    EXPECT_EQ(y->m_nActive, 1);
    EXPECT_EQ(y->m_nSmtpTls, 1);
    EXPECT_EQ(y->m_nSmtpTlsVerify, 0);
    EXPECT_EQ(y->m_strSmtpTlsCaFile, "/etc/ca.pem");
    EXPECT_EQ(y->m_nPopTls, 2);
    EXPECT_EQ(y->m_nPopTlsVerify, 0); // not a number: 0
    EXPECT_EQ(y->m_strPopTlsCaFile, "pop.pem");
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

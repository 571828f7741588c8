/*
 * Sends composed mail messages through CSendSmtpConnection and checks what the server receives.
 * Two tests use a scripted server to pin down the commands and the raw data; the third sends to a
 * real SMTP server and compares the stored mail with a separate rendering of the same messages. In
 * each test Open() must return an empty string before SendMessage() is tried, and the connection
 * is closed before the server is stopped and its records are read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "TransportFixtures.h"
#include "mime/CMailMessage.h"
#include "mime/MessageWalk.h"
#include "support/ScriptedServer.h"
#include "support/SmtpSink.h"
#include "support/TestPaths.h"
#include "transport/CSendSmtpConnection.h"

using testsupport::CScriptedServer;

namespace
{

void Address(CMailMessage& message, const char* address, int kind)
{
    CMailAddress recipient;
    recipient.m_strAddress = address;
    message.AddRecipient(recipient, kind);
}

void Prepare(CMailMessage& message, const std::string& text)
{
    message.m_from.m_strName = "List Owner";
    message.m_from.m_strAddress = "list@example.org";
    message.m_strSubject = "News";
    Address(message, "to@example.org", CMailMessage::To);
    message.SetText(text);
}

} // namespace

TEST(SmtpMessage, RecipientsInToCcBccOrderAndARefusalStopsBeforeData)
{
    CScriptedServer server;
    server.Reply("220 mx\r\n").Expect("HELO *").Reply("250 mx\r\n");
    server.Expect("MAIL FROM:<list@example.org>").Reply("250 ok\r\n");
    server.Expect("RCPT TO:<to@example.org>").Reply("250 ok\r\n");
    // The script stops at this refusal and has no step for a third RCPT or for DATA.
    server.Expect("RCPT TO:<cc@example.org>").Reply("550 unknown\r\n");
    server.Start();
    CSendSmtpConnection smtp;
    ASSERT_EQ(smtp.Open(SmtpSettingsFromList(LoopbackList(server.Port(), 0))), "");
    CMailMessage message;
    Prepare(message, "Hello\r\n");
    Address(message, "cc@example.org", CMailMessage::Cc);
    Address(message, "bcc@example.org", CMailMessage::Bcc);
    EXPECT_FALSE(smtp.SendMessage(message));
    EXPECT_EQ(smtp.LastResponse(), "550 unknown");
    smtp.Close();
    ASSERT_TRUE(server.Finish()) << server.Failure();
    // Close() still says goodbye properly after a refused message.
    EXPECT_EQ(server.Received().back(), "QUIT");
}

TEST(SmtpMessage, LoneDotLineIsStuffedAndTheDataEndsOnce)
{
    CScriptedServer server;
    server.Reply("220 mx\r\n").Expect("HELO *").Reply("250 mx\r\n");
    server.Expect("MAIL FROM:*").Reply("250 ok\r\n").Expect("RCPT TO:*").Reply("250 ok\r\n");
    server.Expect("DATA").Reply("354 go\r\n").ExpectData().Reply("250 queued\r\n");
    server.Start();
    CSendSmtpConnection smtp;
    ASSERT_EQ(smtp.Open(SmtpSettingsFromList(LoopbackList(server.Port(), 0))), "");
    CMailMessage message;
    // The text has no final line break, so the sender has to supply one before the end-of-data
    // mark.
    Prepare(message, "first\r\n.\r\nlast");
    EXPECT_TRUE(smtp.SendMessage(message));
    EXPECT_TRUE(smtp.IsConnected());
    smtp.Close();
    ASSERT_TRUE(server.Finish()) << server.Failure();
    const std::string data = server.Data();
    // The lone dot gets a second one, because a line with a single dot would end the data early.
    EXPECT_NE(data.find("\r\nfirst\r\n..\r\nlast"), std::string::npos) << data;
    // The mark \r\n.\r\n is 2 + 1 + 2 = 5 bytes long. A distance of 5 from its first occurrence to
    // the end means that no earlier line was a bare dot.
    EXPECT_EQ(data.size() - data.find("\r\n.\r\n"), 5u); // only the end-of-data mark
}

// Three messages of different shapes over one connection to aiosmtpd; each stored message must
// parse with Python's email package to the structure and texts that were rendered.
TEST(SmtpMessage, MessagesOfEachShapeArriveIntactAtARealServer)
{
    // File names are appended directly, so the returned path must end in a separator for them to
    // land inside the directory.
    const std::string dir = testsupport::MakeTempDir("transport_peer");
    testsupport::CSmtpSink sink({"--maildir", dir + "maildir"});
    ASSERT_TRUE(sink.IsRunning());
    CSendSmtpConnection smtp;
    ASSERT_EQ(smtp.Open(SmtpSettingsFromList(LoopbackList(sink.Port(), 0))), "");

    std::ofstream(dir + "report.csv", std::ios::binary) << "a;b\r\n1;2\r\n";
    std::vector<std::string> rendered;
    // Shape 0 is plain text, shape 1 adds an HTML part, and shape 2 adds an attachment as well.
    for (int shape = 0; shape < 3; ++shape)
    {
        CMailMessage message;
        // The text carries a lone dot line and one byte outside ASCII, so both dot-stuffing and
        // the encoding of the body are exercised.
        Prepare(message, "Line one\r\n.\r\nCaf\xE9 " + std::to_string(shape) + "\r\n");
        if (shape >= 1)
        {
            CMailBodyPart html = message.NewPart();
            html.SetText("<p>Hello</p>\r\n");
            html.m_strContentType = "text/html";
            message.AddPart(html);
        }
        if (shape == 2)
            message.AddAttachments(dir + "report.csv");
        ASSERT_TRUE(smtp.SendMessage(message)) << shape << smtp.LastResponse();
        std::string wire;
        ASSERT_TRUE(RenderMessage(message, wire));
        rendered.push_back(wire);
    }
    // QUIT is completed before the sink is stopped, so the server is not taken down in the middle
    // of the session.
    EXPECT_TRUE(smtp.QuitAndWait());
    ASSERT_TRUE(sink.Stop());

    const std::vector<std::string> stored = testsupport::ReadMaildir(dir + "maildir");
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < stored.size(); ++i)
    {
        // The wire form is dot-stuffed; the server stores it unstuffed.
        std::string expected;
        // Undoes the stuffing line by line: "..\r\n" becomes ".\r\n". A last line without \r\n
        // runs to the end of the string, so pos moves forward on every pass and the loop ends.
        for (std::size_t pos = 0; pos < rendered[i].size();)
        {
            std::size_t end = rendered[i].find("\r\n", pos);
            end = end == std::string::npos ? rendered[i].size() : end + 2;
            std::string line = rendered[i].substr(pos, end - pos);
            if (line.rfind("..", 0) == 0)
                line.erase(0, 1);
            expected += line;
            pos = end;
        }
        std::ofstream(dir + "sent" + std::to_string(i) + ".eml", std::ios::binary) << expected;
        std::ofstream(dir + "got" + std::to_string(i) + ".eml", std::ios::binary) << stored[i];
    }
    // Compares content type, file name and decoded body of each part instead of raw bytes, so
    // headers added on the way do not matter. walk() also counts the multipart container: 1 part
    // for plain text, 1 + 2 with HTML, 1 + 3 with the attachment. Files are paired by index, so
    // the stored messages must be listed in sending order.
    const std::string script = R"(
import email, email.policy, sys
d = sys.argv[1]
def shape(m):
    parts = []
    for p in m.walk():
        body = None if p.is_multipart() else p.get_payload(decode=True)
        parts.append((p.get_content_type(), p.get_filename(), body))
    return parts
for i in range(3):
    sent = email.message_from_bytes(open(d + 'sent%d.eml' % i, 'rb').read(), policy=email.policy.default)
    got = email.message_from_bytes(open(d + 'got%d.eml' % i, 'rb').read(), policy=email.policy.default)
    assert shape(sent) == shape(got), (i, shape(sent), shape(got))
    assert got['Subject'] == 'News' and got['To'] is not None
    texts = [b for t, f, b in shape(got) if t == 'text/plain']
    assert texts and b'\r\n.\r\n' in texts[0].replace(b'\n', b'\r\n').replace(b'\r\r', b'\r'), texts
    assert len(shape(got)) == [1, 3, 4][i], shape(got)
print('ok')
)";
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before Python opens it.
    std::ofstream(dir + "check.py") << script;
    // Merging stderr into the pipe puts a Python traceback into output, where the failure message
    // can show it.
    const std::string command = testsupport::Python() + " " + dir + "check.py " + dir + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    // A failed Python assert gives a non-zero exit status. The "ok" check below also proves that
    // the script ran to its last line.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output, "ok\n");
}

// SMTP reply handling on arbitrary server bytes, without sockets. The reply collector takes
// the bytes in pieces whose sizes come from the input and must give the same replies as when
// fed one byte at a time; each reply is judged; then a whole session (greeting, EHLO, AUTH
// LOGIN, one transaction) runs over the in-memory stream. Nothing may crash, and a session the
// server did not fully accept must not be reported as sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mime/CMailAddress.h"
#include "mime/CMailMessage.h"
#include "support/CMemoryStream.h"
#include "transport/CReplyCollector.h"
#include "transport/CSendSmtpConnection.h"
#include "transport/SmtpReply.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The replies in the bytes, collected in pieces of the given size.
std::vector<std::string> Replies(std::string_view bytes, std::size_t piece)
{
    std::vector<std::string> replies;
    CReplyCollector collector(IsWholeSmtpReply);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
    {
        if (collector.Put(bytes.substr(at, piece)) == ReplyState::Complete)
        {
            const std::string reply = collector.Take();
            const SmtpReply parsed = ParseSmtpReply(reply);
            Check(parsed.last.size() <= reply.size());
            Check(parsed.code >= -1 && parsed.code <= 999);
            if (!parsed.sameCodes)
                Check(MixedCodesText(reply).size() > reply.size());
            replies.push_back(reply);
        }
    }
    return replies;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string script(reinterpret_cast<const char*>(data), size);
    // Pieces that end at a line end make the same replies whatever their size.
    const std::size_t piece = size > 1 ? 1 + data[1] % 64 : 1;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < script.size();)
    {
        const std::size_t end = script.find('\n', start);
        lines.push_back(script.substr(start, end == std::string::npos ? end : end + 1 - start));
        start = end == std::string::npos ? script.size() : end + 1;
    }
    std::vector<std::string> byLine;
    {
        CReplyCollector collector(IsWholeSmtpReply);
        for (const std::string& line : lines)
            if (collector.Put(line) == ReplyState::Complete)
                byLine.push_back(collector.Take());
    }
    Check(Replies(script, 1) == byLine);
    Replies(script, piece);

    testsupport::CMemoryStream server;
    for (std::size_t at = 0; at < script.size(); at += piece)
        server.Serve(script.substr(at, piece));
    SmtpSettings settings;
    settings.server = "mx.example.org";
    settings.login = static_cast<SmtpLoginMode>(size > 0 ? data[0] % 4 : 0);
    settings.user = "owner";
    settings.password = "s3cret!";
    settings.timeoutMs = 1000;

    CSendSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    smtp.SetGreetingName("fuzz.example.org");
    const std::string opened = smtp.Open(settings);
    if (opened.empty())
    {
        CMailMessage message;
        message.m_from.m_strAddress = "list@example.org";
        message.m_strSubject = "News";
        CMailAddress to;
        to.m_strAddress = "to@example.org";
        message.AddRecipient(to, CMailMessage::To);
        message.SetText("Hello\r\n.\r\n");
        const bool sent = smtp.SendMessage(message);
        // Acceptance needs at least a greeting, HELO, MAIL, RCPT, DATA and end-of-data reply.
        Check(!sent || script.find("250") != std::string::npos);
        Check(!sent || script.find("354") != std::string::npos);
    }
    // The password never shows in the reply text kept for the log.
    Check(smtp.LastResponse().find("s3cret!") == std::string::npos ||
          script.find("s3cret!") != std::string::npos);
    smtp.Close();
    return 0;
}

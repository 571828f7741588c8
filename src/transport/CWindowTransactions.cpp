#include "transport/CWindowTransactions.h"

#include <string_view>
#include <utility>

#include "mime/CMailMessage.h"
#include "mime/MessageWalk.h"
#include "transport/CBdatChunks.h"
#include "transport/CEnvelopeWriter.h"
#include "transport/CSmtpDataWriter.h"
#include "transport/CSmtpSession.h"
#include "transport/SmtpReply.h"

namespace
{

constexpr int kCodeOk = 250;
// RFC 5321 section 3.8: "Service not available, closing transmission channel"; the server
// closes the connection after it.
constexpr int kCodeServiceClosing = 421;
// "503 Bad sequence of commands": a MAIL that finds a transaction open.
constexpr int kCodeBadSequence = 503;

// "Protocol fault: the server sent a reply that answers no command (250 2.0.0 Ok)"
constexpr const char* kTextStrayReply =
    "Protocol fault: the server sent a reply that answers no command (";
// "Protocol fault: the server's reply does not answer RCPT TO (250 2.0.0 Ok: queued as 12)"
constexpr const char* kTextMisfitReply = "Protocol fault: the server's reply does not answer ";
// "The server refused BDAT although it announced CHUNKING: messages go with DATA (502 ...)"
constexpr const char* kTextChunkingRefused =
    "The server refused BDAT although it announced CHUNKING: messages go with DATA (";
constexpr const char* kTextQuotedReplyEnd = ")";
constexpr const char* kTextFileUnreadable = "File of the message cannot be read";

// A reply for the log, on one line: its last line.
std::string QuotedReply(const std::string& prefix, const std::string& reply)
{
    return prefix + std::string(ParseSmtpReply(reply).last) + kTextQuotedReplyEnd;
}

} // namespace

CWindowTransactions::CWindowTransactions(CSmtpSession& session) : m_session(session) {}

void CWindowTransactions::Reset(int window)
{
    m_nWindow = window;
    m_window.Clear();
    m_windowCancel = nullptr;
}

int CWindowTransactions::Size() const
{
    return m_session.IsConnected() && m_session.Pipelining() && m_session.Extensions().chunking &&
                   !m_bChunkingRefused
               ? m_nWindow
               : 1;
}

std::string CWindowTransactions::Missing() const
{
    if (m_nWindow <= 1 || !m_session.AsksPipelining())
        return {};
    const SmtpExtensions& offer = m_session.Extensions();
    if (!offer.pipelining)
        return offer.chunking ? "PIPELINING" : "PIPELINING and CHUNKING";
    return offer.chunking ? std::string() : "CHUNKING";
}

bool CWindowTransactions::Submit(CMailMessage& message)
{
    m_session.ClearCancelled();
    m_window.ExpectEnhancedCodes(m_session.Extensions().enhancedCodes);
    // A message the server would refuse for its size, or with an address that may not go,
    // costs no byte (RFC 1870 section 6).
    const CEnvelopeWriter envelope(m_session.Extensions());
    std::uint64_t size = 0;
    std::string fault = envelope.SizeFault(message, size);
    int recipients = 0;
    if (fault.empty())
        fault = envelope.Commands(message, size, m_strOutbox, recipients);
    if (!fault.empty())
    {
        m_strOutbox.clear();
        m_session.SetResponse(std::move(fault));
        return false;
    }
    // A server that keeps a transaction open after it failed would take the next one's
    // recipients and text into it, and a member would receive another's message: a transaction
    // written behind others, whose outcome is not known yet, starts with RSET (RFC 2920 lets it
    // go in the group; it costs a reply, not a round trip).
    const bool reset = m_window.Transactions() > 0;
    if (reset)
        m_strOutbox.insert(0, "RSET\r\n");
    // The envelope goes out with the first chunk; a chunk that fills up goes out as it does.
    int chunks = 0;
    CBdatChunks text(
        [&](std::string chunk)
        {
            ++chunks;
            return WriteChunk(std::move(chunk), false);
        });
    bool written = true;
    const bool walked = WalkMessage(message,
                                    [&](const std::string& piece)
                                    {
                                        written = text.Add(piece);
                                        return written;
                                    });
    if (!written)
        return false;
    if (reset && (walked || chunks > 0))
        m_window.AddReset();
    if (!walked)
    {
        m_strOutbox.clear();
        m_session.SetResponse(kTextFileUnreadable);
        if (chunks == 0)
            return false;
        // Part of its text is out: RSET ends the transaction at the server, and its replies
        // are read as they come.
        m_window.AddTransaction(recipients, chunks, true, kTextFileUnreadable);
        m_window.AddReset();
        m_session.SendCommand("RSET\r\n");
        return true;
    }
    text.Finish();
    if (!WriteChunk(text.Take(), true))
        return false;
    m_window.AddTransaction(recipients, chunks + 1);
    return true;
}

bool CWindowTransactions::Settle()
{
    if (m_window.Empty())
        return true;
    Verdict verdict{};
    while (!m_window.Empty() && m_session.IsConnected())
    {
        if (m_window.Transactions() > 0)
        {
            if (!Collect(verdict))
                return false;
            continue;
        }
        if (!ReadOwedReply() || !FitsWindow())
        {
            Drop();
            return false;
        }
        std::string cause;
        m_window.Take(m_session.LastCode(), m_session.Response(), verdict, cause);
    }
    m_window.Clear();
    return m_session.IsConnected() && !SaidMoreThanOwed();
}

bool CWindowTransactions::ReadOwedReply()
{
    m_session.Await(m_window.Awaiting());
    m_session.ReadReply(kCodeOk);
    // A reply that did not come whole, or came malformed, leaves the replies out of step.
    return m_session.LastOutcome() == ReadOutcome::Complete && m_session.LastCode() >= 0;
}

bool CWindowTransactions::FitsWindow()
{
    if (m_window.Fits(m_session.LastCode(), m_session.Response()))
        return true;
    const std::string fault = m_window.Empty()
                                  ? std::string(kTextStrayReply)
                                  : kTextMisfitReply + std::string(m_window.Awaiting()) + " (";
    m_session.SetResponse(QuotedReply(fault, m_session.Response()));
    return false;
}

bool CWindowTransactions::SaidMoreThanOwed()
{
    if (!m_session.IsConnected() || Size() <= 1 || !m_window.Empty() ||
        !m_session.HasReplyWaiting())
        return false;
    m_session.Await(nullptr);
    m_session.ReadReply(kCodeOk);
    const bool farewell = m_session.LastCode() == kCodeServiceClosing;
    if (!farewell)
        m_session.SetResponse(QuotedReply(kTextStrayReply, m_session.Response()));
    Drop();
    return !farewell;
}

bool CWindowTransactions::WriteChunk(std::string chunk, bool last)
{
    m_strOutbox += "BDAT " + std::to_string(chunk.size()) + (last ? " LAST\r\n" : "\r\n");
    // A small chunk goes out with its command in one write; a large one after it.
    bool sent = false;
    if (chunk.size() <= CSmtpDataWriter::kCoalesceBytes)
    {
        m_strOutbox += chunk;
        sent = m_session.SendText(m_strOutbox);
    }
    else
        sent = m_session.SendText(m_strOutbox) && m_session.SendText(chunk);
    m_strOutbox.clear();
    return sent;
}

bool CWindowTransactions::Collect(Verdict& verdict)
{
    // After an abort the verdicts of the messages in flight are still waited for a little, all
    // of them together: the server may be taking them.
    if (!m_windowCancel)
        m_windowCancel = m_session.VerdictCancelCheck();
    m_session.UseCancelCheck(m_windowCancel);
    bool decided = false;
    std::string cause;
    std::string nestedMail; // the 503 to the MAIL of the transaction under way
    while (!decided && !m_window.Empty())
    {
        const std::string_view awaiting = m_window.Awaiting();
        if (!ReadOwedReply())
            break;
        const int code = m_session.LastCode();
        if (m_window.RefusesChunking(code))
        {
            // The chunk's octets were read as commands, each answered: the replies cannot be
            // told apart any more. The message goes again, and the connection's later ones
            // with DATA.
            m_bChunkingRefused = true;
            decided = true;
            verdict = Verdict::Again;
            cause = QuotedReply(kTextChunkingRefused, m_session.Response());
            Drop();
            break;
        }
        if (!FitsWindow())
            break;
        if (awaiting == CSmtpSession::kAwaitingMail && code == kCodeBadSequence)
            nestedMail = m_session.Response();
        decided = m_window.Take(code, m_session.Response(), verdict, cause);
        if (code == kCodeServiceClosing)
        {
            // The server closes the connection: the oldest transaction takes the reply, and
            // nothing after it was taken.
            decided = true;
            verdict = Verdict::Refused;
            cause = m_session.Response();
            Drop();
        }
    }
    m_session.RestoreCancelCheck();
    // A reply beyond the last one owed shows the replies out of step with the commands: the
    // verdict just drawn may rest on another command's reply.
    if (!decided || SaidMoreThanOwed())
    {
        Drop();
        return false;
    }
    // A transaction that goes again for a MAIL that found another one open says so.
    m_session.SetResponse(cause.empty() && verdict == Verdict::Again ? nestedMail : cause);
    // A transaction that was not taken may have left the server's state open; the
    // transactions written from now on start after RSET.
    if (verdict != Verdict::Accepted && m_session.IsConnected())
    {
        m_window.AddReset();
        m_session.SendCommand("RSET\r\n");
    }
    return true;
}

void CWindowTransactions::Forget()
{
    m_window.Clear();
    m_strOutbox.clear();
}

void CWindowTransactions::Drop()
{
    Forget();
    m_session.Drop();
}

#include "transport/CPop3Connection.h"

#include "transport/CSecretText.h"
#include "transport/Pop3Reply.h"

namespace
{

// Reply collection for POP3: a 1000-byte start (RFC 1939 caps a response line at 512 bytes),
// readiness checked every 100 ms at most.
constexpr std::size_t kReplyStartCapacity = 1000;
constexpr unsigned kReplyPollMs = 100;

constexpr const char* kTextTooLong = "Reply too long";
constexpr const char* kTextInvalidLogin = "Invalid user name or password text";
constexpr const char* kTextUnknownTls = "Unknown TLS setting";
constexpr const char* kTextStlsRefused = "STLS refused: ";
constexpr const char* kTextTimedOut = "Connection timed out";
constexpr const char* kTextNoConnection = "No connection to server";
constexpr const char* kTextSendFailed = "Connection lost while sending";
constexpr const char* kTextNotConnected = "Not connected";
constexpr const char* kTextNoUidl = "The server lists no unique ids of its messages (UIDL): ";
constexpr const char* kTextBadListing = "Unreadable line in the answer to ";
constexpr const char* kTextCutOff = "The connection ended inside an answer: ";
constexpr const char* kTextTooLarge = "Message larger than the bound";
constexpr const char* kTextLineTooLong = "Message with a line beyond the reply limit";

// RFC 1939 section 3: a multi-line answer ends with a line holding only ".", and a line that
// begins with "." has one more "." put in front of it.
constexpr std::string_view kEndOfAnswer = ".";
constexpr char kStuffing = '.';
constexpr const char* kLineEnd = "\r\n";

// USER and PASS carry their argument up to the line end: a line break would add a command.
bool HasLineBreak(const std::string& text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

} // namespace

CPop3Connection::~CPop3Connection()
{
    if (m_bConnected)
        Quit();
    m_socket.Close();
}

bool CPop3Connection::ReadLine()
{
    return ReadAnswer(false) == Answer::Ok;
}

CPop3Connection::Answer CPop3Connection::ReadAnswer(bool keepRest)
{
    // Every line end completes a POP3 reply: the collector needs no rule of the protocol's.
    ReadResult reply = CollectReply(kReplyStartCapacity, kReplyPollMs, {}, keepRest);
    if (reply.outcome == ReadOutcome::Cancelled)
    {
        Cancelled();
        return Answer::None;
    }
    if (reply.outcome == ReadOutcome::TooLong)
    {
        m_strLastResponse = kTextTooLong;
        return Answer::None;
    }
    if (reply.outcome == ReadOutcome::TimedOut && reply.text.empty())
    {
        m_strLastResponse = kTextTimedOut;
        return Answer::None;
    }
    if (reply.outcome == ReadOutcome::Complete && IsPositivePop3Reply(reply.text))
        return Answer::Ok;
    m_strLastResponse = std::move(reply.text);
    if (reply.outcome == ReadOutcome::Closed)
        AddStreamNote(m_strLastResponse);
    return reply.outcome == ReadOutcome::Complete ? Answer::Error : Answer::None;
}

bool CPop3Connection::Login(const PopSettings& settings)
{
    m_bCancelled = false;
    m_nTimeoutMs = settings.timeoutMs;
    m_tlsMode = settings.tls;
    m_tlsOptions =
        TlsOptionsFor(settings.server, settings.tlsVerify, settings.tlsCaFile, m_nTimeoutMs);
    Entering(SessionStep::Login);
    if (HasLineBreak(settings.user) || HasLineBreak(settings.password))
    {
        m_strLastResponse = kTextInvalidLogin;
        return false;
    }
    // Settings that ask for an encryption this program does not know never log in in clear.
    if (m_tlsMode == TlsMode::Unknown)
    {
        Entering(SessionStep::Connect);
        m_strLastResponse = kTextUnknownTls;
        return false;
    }
    if (!OpenSession(settings.server, settings.port))
        return false;
    Entering(SessionStep::Login);
    bool ok = SendText("USER " + settings.user + "\r\n") && ReadLine();
    if (ok)
    {
        // The refusal goes into the run log: a server that echoes the password must not put
        // it there.
        ScrubInReplies(settings.password);
        CSecretText command("PASS " + settings.password, "\r\n");
        ok = SendText(command.View()) && ReadLine();
    }
    if (ok)
        Entering(SessionStep::Open);
    return ok || Fail();
}

std::string CPop3Connection::NoConnectionText() const
{
    return kTextNoConnection;
}

bool CPop3Connection::SendFailed(platform::SocketStop)
{
    m_strLastResponse = kTextSendFailed;
    return false;
}

bool CPop3Connection::RequestTls()
{
    Entering(SessionStep::TlsRequest);
    if (!SendText("STLS\r\n"))
        return Fail();
    if (!ReadLine())
        return Fail(kTextStlsRefused + m_strLastResponse);
    return true;
}

bool CPop3Connection::Quit()
{
    bool result = false;
    if (m_bConnected)
    {
        m_socket.Send("QUIT\r\n");
        result = ReadLine();
        m_bConnected = false;
    }
    m_socket.Close();
    return result;
}

void CPop3Connection::Abandon()
{
    m_bConnected = false;
    m_socket.Close();
}

bool CPop3Connection::Drop(std::string cause)
{
    AddStreamNote(cause);
    m_bConnected = false;
    m_socket.Close();
    m_strLastResponse = std::move(cause);
    return false;
}

CPop3Connection::Answer CPop3Connection::Command(const std::string& command)
{
    if (!m_bConnected)
    {
        m_strLastResponse = kTextNotConnected;
        return Answer::None;
    }
    if (!SendText(command + kLineEnd))
    {
        if (!m_bCancelled)
            Drop(m_strLastResponse);
        return Answer::None;
    }
    // The status line only: the lines of a multi-line answer may have come with it.
    const Answer answer = ReadAnswer(true);
    // An error answer leaves the session as it was; no answer at all ended it.
    if (answer == Answer::None && !m_bCancelled)
        Drop(m_strLastResponse);
    return answer;
}

bool CPop3Connection::ReadMultiLine(const LineSink& each)
{
    // After a piece of a line that was too long the next piece goes on with the same line:
    // it is neither the end of the answer nor byte-stuffed.
    bool continuing = false;
    for (;;)
    {
        ReadResult line = CollectReply(kReplyStartCapacity, kReplyPollMs, {}, true);
        switch (line.outcome)
        {
        case ReadOutcome::Complete:
            break;
        case ReadOutcome::TooLong:
            each(line.text, false);
            continuing = true;
            continue;
        case ReadOutcome::Cancelled:
            return Cancelled();
        case ReadOutcome::TimedOut:
            return Drop(kTextTimedOut);
        case ReadOutcome::Closed:
        case ReadOutcome::PollFailed:
            return Drop(kTextCutOff + line.text);
        }
        std::string_view text = line.text;
        if (!continuing && text == kEndOfAnswer)
            return true;
        if (!continuing && !text.empty() && text.front() == kStuffing)
            text.remove_prefix(1);
        each(text, true);
        continuing = false;
    }
}

bool CPop3Connection::ReadListing(const char* command, const char* refusal,
                                  std::vector<Pop3Entry>& entries)
{
    entries.clear();
    if (const Answer answer = Command(command); answer != Answer::Ok)
    {
        if (answer == Answer::Error)
            m_strLastResponse = refusal + m_strLastResponse;
        return false;
    }
    std::string bad;
    bool isBad = false;
    const bool read = ReadMultiLine(
        [&](std::string_view line, bool ends)
        {
            Pop3Entry entry;
            if (isBad)
                return;
            if (ends && ParsePop3Entry(line, entry))
            {
                entries.push_back(std::move(entry));
                return;
            }
            isBad = true;
            bad.assign(line.substr(0, kReplyStartCapacity));
        });
    if (!read)
    {
        entries.clear();
        return false;
    }
    if (!isBad)
        return true;
    entries.clear();
    m_strLastResponse = std::string(kTextBadListing) + command + ": " + bad;
    return false;
}

bool CPop3Connection::ListUniqueIds(std::vector<Pop3Entry>& ids)
{
    // The command is optional (RFC 1939 section 7): an error answer is a server without it.
    return ReadListing("UIDL", kTextNoUidl, ids);
}

bool CPop3Connection::ListSizes(std::vector<Pop3Entry>& sizes)
{
    return ReadListing("LIST", "", sizes);
}

Pop3Retrieval CPop3Connection::Retrieve(unsigned number, std::size_t maxBytes, std::string& message)
{
    message.clear();
    if (const Answer answer = Command("RETR " + std::to_string(number)); answer != Answer::Ok)
        return answer == Answer::Error ? Pop3Retrieval::Refused : Pop3Retrieval::Failed;
    Pop3Retrieval outcome = Pop3Retrieval::Read;
    const bool read = ReadMultiLine(
        [&](std::string_view line, bool ends)
        {
            if (outcome != Pop3Retrieval::Read)
                return;
            if (!ends)
                outcome = Pop3Retrieval::LineTooLong;
            else if (message.size() + line.size() + 2 > maxBytes)
                outcome = Pop3Retrieval::TooLarge;
            if (outcome != Pop3Retrieval::Read)
            {
                // The rest is still read, to stay in step with the server, but never kept.
                std::string().swap(message);
                return;
            }
            message.append(line);
            message.append(kLineEnd);
        });
    if (!read)
    {
        message.clear();
        return Pop3Retrieval::Failed;
    }
    if (outcome == Pop3Retrieval::TooLarge)
        m_strLastResponse = kTextTooLarge;
    else if (outcome == Pop3Retrieval::LineTooLong)
        m_strLastResponse = kTextLineTooLong;
    return outcome;
}

bool CPop3Connection::Delete(unsigned number)
{
    return Command("DELE " + std::to_string(number)) == Answer::Ok;
}

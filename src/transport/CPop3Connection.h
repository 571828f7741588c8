#pragma once

// POP3 client: RFC 1939 sections 4 (greeting), 7 (USER, PASS) and 6 (QUIT) for
// POP-before-SMTP, and for reading a mailbox sections 5 (LIST, RETR, DELE) and 7 (UIDL), with
// STLS (RFC 2595 section 4) or TLS from the first byte (RFC 8314).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/CMailSession.h"
#include "transport/MailSettings.h"
#include "transport/Pop3Reply.h"

// How the retrieval of one message ended.
enum class Pop3Retrieval
{
    Read,        // the whole message is in hand
    TooLarge,    // larger than the bound: read to its end and dropped
    LineTooLong, // a line beyond the reply limit: read to its end and dropped
    Refused,     // the server answered RETR with an error; the session goes on
    Failed,      // the connection failed or timed out: it is closed, without QUIT
};

class CPop3Connection : public CMailSession
{
public:
    // Reply time-out before Login sets the settings': 2 seconds.
    static constexpr unsigned kDefaultTimeoutMs = 2000;

    CPop3Connection() { m_nTimeoutMs = kDefaultTimeoutMs; }
    ~CPop3Connection() override;

    // Connects and logs in with USER and PASS; on failure QUIT has been sent where possible and
    // the last response names the cause (the server's refusal, not its answer to QUIT).
    bool Login(const PopSettings& settings);
    // Sends QUIT and awaits its reply (when connected), then closes the socket.
    bool Quit();
    // Closes the connection without QUIT: the server deletes none of the messages marked.
    void Abandon();
    // Reads one reply; true when it begins with "+OK" in any letter case.
    bool ReadLine();

    // The mailbox of a session logged in. An error answer leaves the session open; a failed
    // or timed-out read closes it without QUIT, so that the server deletes nothing (RFC 1939
    // section 6: only QUIT enters the UPDATE state). The last response says why.
    // UIDL: every message's number and unique id. A server without UIDL answers with an error.
    bool ListUniqueIds(std::vector<Pop3Entry>& ids);
    // LIST: every message's number and size in octets.
    bool ListSizes(std::vector<Pop3Entry>& sizes);
    // RETR: the message, its lines ending in CR LF, the byte-stuffing undone. A message of
    // more than maxBytes is read to its end but not kept (TooLarge).
    Pop3Retrieval Retrieve(unsigned number, std::size_t maxBytes, std::string& message);
    // DELE: marks the message deleted; the server deletes it only at QUIT's "+OK".
    bool Delete(unsigned number);

protected:
    // The session skeleton's POP3 parts.
    bool ReadGreeting() override { return ReadLine(); }
    // RFC 2595 section 4: STLS and its "+OK".
    bool RequestTls() override;
    void QuitAndClose() override { Quit(); }
    std::string NoConnectionText() const override;
    // The connection stays counted as open: QUIT is still tried on it.
    bool SendFailed(platform::SocketStop why) override;

private:
    // Takes one piece of a line of a multi-line answer; `ends` is false for the first
    // megabytes of a line longer than the reply collector takes.
    using LineSink = std::function<void(std::string_view piece, bool ends)>;

    // What a status line said: "+OK", an error answer, or nothing (the connection failed,
    // timed out or was cancelled).
    enum class Answer
    {
        Ok,
        Error,
        None,
    };

    // Reads one reply; keepRest leaves what follows its line for the next read.
    Answer ReadAnswer(bool keepRest);
    // Sends a mailbox command and reads its status line, leaving what follows it for the lines
    // of its answer. No answer ends the connection (Drop).
    Answer Command(const std::string& command);
    // The lines of a multi-line answer after its status line (RFC 1939 section 3).
    bool ReadMultiLine(const LineSink& each);
    // LIST or UIDL and their lines; an error answer's text is put after `refusal`.
    bool ReadListing(const char* command, const char* refusal, std::vector<Pop3Entry>& entries);
    // Ends a connection whose state is unknown, without QUIT; always false.
    bool Drop(std::string cause);
};

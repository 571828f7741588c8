#pragma once

// POP3 client for POP-before-SMTP: RFC 1939 sections 4 (greeting), 7 (USER, PASS) and 6 (QUIT),
// with STLS (RFC 2595 section 4) or TLS from the first byte (RFC 8314).

#include <string>
#include <string_view>

#include "transport/CMailSession.h"
#include "transport/MailSettings.h"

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
    // Reads one reply; true when it begins with "+OK" in any letter case.
    bool ReadLine();

protected:
    // The session skeleton's POP3 parts.
    bool ReadGreeting() override { return ReadLine(); }
    // RFC 2595 section 4: STLS and its "+OK".
    bool RequestTls() override;
    void QuitAndClose() override { Quit(); }
    std::string NoConnectionText() const override;
    // The connection stays counted as open: QUIT is still tried on it.
    bool SendFailed(platform::SocketStop why) override;
};

#pragma once

// POP3 client for POP-before-SMTP: RFC 1939 sections 4 (greeting), 7 (USER, PASS) and 6 (QUIT),
// with STLS (RFC 2595 section 4) or TLS from the first byte (RFC 8314).

#include <string>
#include <string_view>

#include "transport/CLineSocket.h"
#include "transport/TlsSettings.h"

class CPop3Connection
{
public:
    // Reply time-out before the caller sets the list's: 2 seconds.
    static constexpr unsigned kDefaultTimeoutMs = 2000;

    CPop3Connection() = default;
    ~CPop3Connection();
    CPop3Connection(const CPop3Connection&) = delete;
    CPop3Connection& operator=(const CPop3Connection&) = delete;

    void SetTimeout(unsigned timeoutMs) { m_nTimeoutMs = timeoutMs; }
    // Asked between the slices of every network wait; true ends the wait and the login.
    void SetCancelCheck(platform::CancelCheck cancel)
    {
        m_socket.SetCancelCheck(std::move(cancel));
    }
    // The encryption of the next Login; TlsMode::unknown makes it fail before connecting.
    void SetTls(TlsMode mode, const platform::TlsOptions& options)
    {
        m_tlsMode = mode;
        m_tlsOptions = options;
    }
    // Connects and logs in with USER and PASS; on failure QUIT has been sent where possible and
    // the last response names the cause (the server's refusal, not its answer to QUIT).
    bool Login(const std::string& server, const std::string& user, const std::string& password,
               int port);
    // Sends QUIT and awaits its reply (when connected), then closes the socket.
    bool Quit();
    // Reads one reply; true when it begins with "+OK" in any letter case.
    bool ReadLine();

    bool IsConnected() const { return m_bConnected; }
    std::string LastResponse() const { return m_strLastResponse; }

private:
    // Sends QUIT where the session allows it; a cause, when given, becomes the last response.
    bool FailLogin(const std::string& cause = {});
    // Sends one command line; on failure the last response names the cause.
    bool SendLine(std::string_view line);
    // The TLS handshake; a failed one ends the connection without another word.
    bool StartTls();
    // RFC 2595 section 4: STLS, "+OK", then the handshake.
    bool UpgradeToTls();

    CLineSocket m_socket;
    bool m_bConnected = false;
    std::string m_strLastResponse;
    unsigned m_nTimeoutMs = kDefaultTimeoutMs;
    TlsMode m_tlsMode = TlsMode::none;
    platform::TlsOptions m_tlsOptions;
};

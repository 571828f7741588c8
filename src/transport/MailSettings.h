#pragma once

// The settings of the SMTP connection and of the POP-before-SMTP login, as values: a list's
// numeric codes (AUTH, TLS, TLSVERIFY, TIMEOUT, PORT) are decoded once, where the settings are
// built, and the sessions read only what these records say.

#include <string>

#include "transport/SaslMechanism.h"
#include "transport/SmtpLoginMode.h"
#include "transport/TlsSettings.h"

struct SmtpSettings
{
    std::string server; // host name or dotted IPv4 address
    int port = 25;
    SmtpLoginMode login = SmtpLoginMode::AuthLogin;
    std::string user;
    std::string password; // or, with `bearer`, the OAuth 2.0 access token
    // The SASL mechanism of the AUTH=2 login; Auto chooses from the server's offer.
    SaslMechanism mechanism = SaslMechanism::Auto;
    // The login proves an access token (XOAUTH2, OAUTHBEARER) rather than a password.
    bool bearer = false;
    unsigned timeoutMs = 120000; // idle limit of every reply, the connect and each send
    TlsMode tls = TlsMode::None;
    int tlsSetting = 0;    // the TLS value as written, named when tls is unknown
    bool tlsVerify = true; // check the certificate chain and that it names server
    std::string tlsCaFile; // extra trusted certificates (PEM), empty: none
    // Greet with EHLO and send command groups when the server announces PIPELINING (RFC 2920).
    bool pipelining = false;
    // With pipelining: the transactions kept in flight on the connection when the server also
    // announces CHUNKING (RFC 3030), each message carried by BDAT; 1 sends them one at a time.
    int window = 1;
    // The HELO/EHLO argument (a domain or an address literal, RFC 5321 section 4.1.3); empty:
    // this machine's fully-qualified name, else the address literal of the connection's end.
    std::string greetingName;
};

struct PopSettings
{
    bool required = false; // a POP3 login must come before every SMTP connection
    std::string server;
    int port = 110;
    std::string user;
    std::string password;
    unsigned timeoutMs = 60000; // idle limit of every reply, the connect and each send
    TlsMode tls = TlsMode::None;
    bool tlsVerify = true;
    std::string tlsCaFile;
};

// True when the settings make a TLS connection with the certificate checks turned off (the
// SMTP connection, or the POP3 login when it is required).
bool SkipsCertificateChecks(const SmtpSettings& smtp, const PopSettings& pop);

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/CSigningKey.h"

// The AUTH value of [SMTP] that asks for a POP3 login before SMTP; only then are the [POP]
// login settings used.
inline constexpr int kAuthPopBeforeSmtp = 1;

// One mailing list's settings, read from its "<name>.list" file. Field order follows the
// file's sections; keys marked "unused" are read so the record mirrors the file, but the
// sending engine does not act on them.
struct ListInfo
{
    std::string m_strFilePath; // full path of the list file this record was read from

    // [LIST]
    std::string m_strName;         // NAME, shown in the progress view
    std::string m_strDesc;         // DESC (unused)
    std::string m_strEmail;        // EMAIL, sender address
    std::string m_strSupportEmail; // SUPPORTEMAIL (unused)
    int m_nActive = 1;             // ACTIVE (unused)
    std::string m_strFromName;     // FNAME, sender display name
    std::string m_strListId;       // LISTID, matched against the job's LISTID
    int m_nOpenList = 1;           // OPENLIST (unused)
    // List headers (RFC 2369, RFC 8058, RFC 2919); the manager writes none of these keys and
    // without them no such header is written.
    std::string m_strUnsubscribeUrl;    // UNSUBSCRIBE's http(s) target, placeholders unfilled
    std::string m_strUnsubscribeMailto; // UNSUBSCRIBE's mailto: target, likewise
    std::string m_strUnsubscribeKey;    // UNSUBSCRIBEKEY, the secret of [TOKEN]
    std::string m_strListIdDomain;      // LISTIDDOMAIN
    std::string m_strListIdentifier;    // List-Id: LISTID as a dot-atom "." LISTIDDOMAIN, or empty

    // [TXT] (all unused)
    int m_nDopt = 0;
    int m_nAddDoptFile = 0;
    int m_nRemoveDoptFile = 0;
    int m_nWelcomeEnable = 1;
    int m_nByeEnable = 1;
    int m_nErrorEnable = 1;

    // [DB]
    int m_nRecips = 0;      // RECIPS (unused)
    std::string m_strTable; // TABLE, the member table in the data source

    // [SUBJECT]
    std::string m_strSubjectAdd = "Subscribe"; // ADD (unused)
    std::string m_strSubjectRemove = "Remove"; // REMOVE, the subject of a removal request
    int m_nAllowEmail = 1;

    // [SMTP]
    std::string m_strSmtpServer;             // SERVER
    int m_nSmtpPort = 25;                    // PORT
    int m_nSmtpAuth = 2;                     // AUTH: login method; 1 asks for POP-before-SMTP
    std::string m_strSmtpUser;               // USER, for the SMTP and the POP3 login
    std::string m_strSmtpPass;               // PASS, held decoded
    bool m_bSmtpPassNotBase64 = false;       // PASS as written is no base64 text
    int m_nSmtpTimeout = 120;                // TIMEOUT, seconds
    std::string m_strCharset = "iso-8859-1"; // CHARSET, charset of every message part
    int m_nSmtpTls = 0;             // TLS: 0 none, 1 STARTTLS required, 2 TLS from the first byte
    int m_nSmtpTlsVerify = 1;       // TLSVERIFY: 0 turns the certificate and host name checks off
    std::string m_strSmtpTlsCaFile; // TLSCAFILE, extra trusted certificates (PEM)
    int m_nSmtpPipelining = 0;      // PIPELINING: 1 greets with EHLO and pipelines (RFC 2920)
    int m_nSmtpSessions = 1;        // SESSIONS: parallel connections of a run, 1 to 16
    int m_nSmtpWindow = 1;          // WINDOW: transactions in flight on a connection, 1 to 64
    int m_nSmtpRateMessages = 0;    // RATE=n/seconds: at most n messages started ...
    int m_nSmtpRateSeconds = 0;     // ... in any window of this many seconds; 0: no limit
    int m_nSmtpBackoff = 0;         // BACKOFF: seconds a run may wait when told "not now"
    int m_nSmtpMaxPerDay = 0;       // MAXPERDAY: messages in any 24 hours; 0: no cap
    std::string m_strSmtpHeloName;  // HELONAME: the HELO/EHLO argument; empty: this machine's
    // MECHANISM: the SASL mechanism of the AUTH=2 login, "LOGIN", "PLAIN", "XOAUTH2" or
    // "OAUTHBEARER" as written (upper case); empty: chosen from what the server offers.
    std::string m_strSmtpMechanism;

    // [DKIM] (RFC 6376); the manager writes none of these keys and without them no message is
    // signed.
    std::string m_strDkimDomain;   // DOMAIN, the signing domain d=: the From domain or a parent
    std::string m_strDkimSelector; // SELECTOR, s=: the key is published at
                                   // <selector>._domainkey.<domain>
    std::string m_strDkimKeyFile;  // KEYFILE, the PEM private key
    // The key read from KEYFILE at start-up; every message is signed with it when it is set.
    std::shared_ptr<const platform::CSigningKey> m_pDkimKey;

    // [OAUTH] (RFC 6749): the AUTH=2 login with an access token instead of the password; the
    // manager writes none of these keys and without them the login uses PASS.
    bool m_bOAuth = false;              // the list has an [OAUTH] section with a key in it
    std::string m_strOAuthTokenUrl;     // TOKENURL, the provider's token endpoint (https)
    std::string m_strOAuthClientId;     // CLIENTID
    std::string m_strOAuthClientSecret; // CLIENTSECRET, held decoded (stored as base64 like PASS)
    std::string m_strOAuthScope;        // SCOPE, space-separated
    std::string m_strOAuthGrant = "refresh_token"; // GRANT: refresh_token or client_credentials
    std::string m_strOAuthDeviceUrl;    // DEVICEURL, the device authorization endpoint (https)
    std::string m_strOAuthAuthUrl;      // AUTHURL, the authorization endpoint (https)
    std::string m_strOAuthTlsCaFile;    // TLSCAFILE, the provider's authority (PEM)
    std::string m_strOAuthTokenCommand; // TOKENCOMMAND, a helper whose first line is a token

    // [POP]
    std::string m_strPopServer;       // SERVER
    int m_nPopPort = 110;             // PORT
    std::string m_strPopUser;         // USER, the list's mailbox (read by parlendo returns)
    std::string m_strPopPass;         // PASS, held decoded, likewise
    bool m_bPopPassNotBase64 = false; // PASS as written is no base64 text
    int m_nPopRemoveMsg = 0;          // REMOVEMSG: 1 deletes the messages acted on
    int m_nPopTimeout = 60;           // TIMEOUT, seconds
    int m_nPopTls = 0;                // TLS: 0 none, 1 STLS required, 2 TLS from the first byte
    int m_nPopTlsVerify = 1;          // TLSVERIFY: 0 turns the certificate and host name checks off
    std::string m_strPopTlsCaFile;    // TLSCAFILE, extra trusted certificates (PEM)

    // The texts of the [POP] keys that are not one of their accepted forms. They stop a run
    // only where AUTH asks for POP-before-SMTP, and they stop every reading of the mailbox.
    std::vector<std::string> m_invalidPopSettings;

    // [RETURNS]: the VESK_STATUS values that parlendo writes for members who left or can no
    // longer be reached (0 is a subscribed member; send skips every other value), and when
    // soft bounces make a member bounced. The manager writes none of these keys.
    int m_nStatusUnsubscribed = 1; // UNSUBSCRIBED
    int m_nStatusBounced = 2;      // BOUNCED
    int m_nStatusComplained = 3;   // COMPLAINED: a spam report
    int m_nSoftLimit = 3;          // SOFTLIMIT: soft bounces on different days ...
    int m_nSoftDays = 30;          // SOFTDAYS: ... within this many days

    // One text per key of the list's mail settings whose value is not one of its accepted
    // forms, naming the file, the key and what it accepts. A job of a list with any of these
    // is not started: a mistyped TLS or port must never fall back to a default.
    std::vector<std::string> m_invalidSettings;

    std::unique_ptr<ListInfo> m_pNext; // next record of the registry
};

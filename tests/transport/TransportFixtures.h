#pragma once

#include <string>
#include <string_view>

#include "app/MailSettingsFromList.h"
#include "config/ListInfo.h"
#include "transport/CSendSmtpConnection.h"
#include "transport/PopBeforeSmtp.h"

// A list that points its SMTP and POP3 settings at a loopback port.
inline ListInfo LoopbackList(int port, int auth, int timeoutSeconds = 5)
{
    ListInfo list;
    list.m_strEmail = "list@example.org";
    list.m_strSmtpServer = "127.0.0.1";
    list.m_nSmtpPort = port;
    list.m_nSmtpAuth = auth;
    list.m_strSmtpUser = "owner";
    list.m_strSmtpPass = "s3cret!";
    list.m_nSmtpTimeout = timeoutSeconds;
    list.m_strPopServer = "127.0.0.1";
    list.m_nPopPort = port;
    list.m_nPopTimeout = timeoutSeconds;
    return list;
}

// POP-before-SMTP when the test has no use for the cause.
inline bool PopLogin(const ListInfo& list)
{
    std::string cause;
    return PopBeforeSmtp(PopSettingsFromList(list), cause);
}

// Opens the steps of a transaction and the reply reader to the tests.
class CTestSmtpConnection : public CSendSmtpConnection
{
public:
    using CSendSmtpConnection::ReadReply;
    bool MailFrom(const std::string& address) { return LockStep().MailFrom(address); }
    bool RcptTo(const std::string& address) { return LockStep().RcptTo(address); }
    bool StartData() { return LockStep().StartData(); }
    bool SendData(std::string_view piece) { return LockStep().SendData(piece); }
    bool EndData() { return LockStep().EndData(); }
};

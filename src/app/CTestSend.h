#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/CReadOnlyJob.h"
#include "app/IMailSession.h"
#include "app/IMemberTable.h"

// The test send of a job: one message, personalised as the job's first pending member (or as
// a member named by address), to a test address, through the list's mail server with the
// list's login, TLS and pipelining settings. Only the test address receives it (the To line
// and the only envelope recipient), and its unsubscribe targets and link name the test address,
// not the member. Nothing of the job changes: no status file, no job file,
// no run log, and the member table is only read.
class CTestSend
{
public:
    // Longest address taken: RFC 5321 section 4.5.3.1.3 limits a path to 256 octets, the
    // brackets included.
    static constexpr std::size_t kMaxAddressChars = 254;

    CTestSend(CReadOnlyJob& job, IMemberTable& members, IMailSession& session,
              std::function<void(const std::string& line)> say);
    CTestSend(const CTestSend&) = delete;
    CTestSend& operator=(const CTestSend&) = delete;

    // Sends the message to `to`, personalised as `member` (an address in the member table)
    // or as the first pending member. kExitOk when the server accepted it; kExitTestRefused
    // when the server could not be reached or refused it (Reply() says what it answered);
    // otherwise why it was not tried (kExitStartup, kExitDataSource, kExitStatusLost), with
    // Error().
    int Run(const std::string& to, const std::optional<std::string>& member);

    // The server's final reply to the message, or what ended the attempt.
    const std::string& Reply() const { return m_strReply; }
    const std::string& Error() const { return m_strError; }

    // A mailbox address fit to send to: "local@domain", both parts present, at most
    // kMaxAddressChars, no blank, no control character, no "<", ">", "(", ")", ",", ";" or
    // "\"" and no byte above 0x7F.
    static bool IsValidAddress(const std::string& address);

private:
    // kExitOk with the member's address and name (the address when it has none), or why
    // there is none.
    int ChooseMember(const std::optional<std::string>& member, std::string& address,
                     std::string& name);
    int Fail(int exitCode, std::string error);

    CReadOnlyJob& m_job;
    IMemberTable& m_members;
    IMailSession& m_session;
    std::function<void(const std::string&)> m_say;
    std::string m_strReply;
    std::string m_strError;
};

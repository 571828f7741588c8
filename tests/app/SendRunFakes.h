#pragma once

// Stand-ins for what the send run talks to: a member table, a mail session, a status file, a
// job file and a progress view, each held in memory, scripted to fail at a chosen call and
// recording what the run did with it.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/IJobFile.h"
#include "app/IMailSession.h"
#include "app/IMemberTable.h"
#include "app/IStatusFile.h"
#include "mime/CMailMessage.h"
#include "ui/IProgressView.h"

namespace fakes
{

struct Member
{
    std::string address;
    std::string name;
};

// The member table: the pending selection in order, a look-up that misses the addresses in
// `unknown`, and the received counts the run added.
class CMemberTable : public IMemberTable
{
public:
    std::vector<Member> members;
    std::set<std::string> unknown;       // in the selection but not found by the look-up
    std::map<std::string, int> statuses; // VESK_STATUS changed since the selection (else 0)
    bool failOpen = false;
    std::string queryError; // non-empty: the selection fails with it
    std::map<std::string, int> received;
    int opens = 0;
    int closes = 0;

    bool Open(std::string& failure) override
    {
        ++opens;
        if (failOpen)
            failure = "Could not open ODBC DSN=fake.\n\n";
        return !failOpen;
    }
    void Close() override { ++closes; }
    bool ReadPending(const PendingMemberHandlers& handlers, std::string& error) override
    {
        if (!queryError.empty())
        {
            error = queryError;
            return false;
        }
        handlers.opened();
        if (!handlers.counted(static_cast<long>(members.size())))
            return true;
        for (const Member& member : members)
            if (!handlers.member(member.address))
                break;
        return true;
    }
    bool FindMember(const std::string& address, std::string& name, int& status) override
    {
        const std::lock_guard lock(m_mutex); // the sessions look up from their own threads
        if (unknown.contains(address))
            return false;
        for (const Member& member : members)
            if (member.address == address)
            {
                name = member.name;
                const auto changed = statuses.find(address);
                status = changed == statuses.end() ? 0 : changed->second;
                return true;
            }
        return false;
    }
    bool IncrementReceived(const std::string& address) override
    {
        const std::lock_guard lock(m_mutex);
        ++received[address];
        return true;
    }

private:
    std::mutex m_mutex;
};

// The mail session. Calls are numbered from 1 over the whole run; a scripted number fails
// (with the reply given), or is cut by an abort that the fake requests itself, the way a
// user's abort cuts the network wait under way.
class CMailSession : public IMailSession
{
public:
    explicit CMailSession(std::atomic<int>& abort) : m_abort(abort) {}

    std::map<int, std::string> openFailures; // Open number -> response
    std::map<int, std::string> sendFailures; // Send number -> last response
    std::set<int> sendsThatDropTheLine;      // failed sends after which the connection is gone
    int abortInOpen = 0;                     // Open number cut by an abort (0: none)
    int abortInSend = 0;                     // Send number cut by an abort (0: none)
    int abortAfterSend = 0;   // Send number after whose acceptance an abort is asked (0: none)
    std::string loginFailure; // non-empty: every login before Open fails
    // The step every failed Open or login names: the connection, unless a test says otherwise.
    SessionStep failedStep = SessionStep::Connect;
    bool skipsCertificateChecks = false;
    bool upgradedUnverified = false;       // every Open upgrades without a verified certificate
    bool pipelines = false;                // every open connection sends command groups
    std::chrono::milliseconds sendTime{0}; // how long each transaction takes
    // The network waits of each transaction, each asking the cancel check first as a real
    // connection does; and what a test looks at as a transaction begins and as it is accepted.
    int waitsPerSend = 0;
    std::function<void()> onSendStart;
    std::function<void()> onAccepted;

    std::vector<std::string> accepted; // recipients of the messages the server took
    std::vector<std::string> ahead;    // recipients whose envelope followed a mark
    int wrongMessages = 0;             // sends for another message than the one in flight
    int unsignedSends = 0;             // sends of a message without a DKIM signature
    int opens = 0;
    int sends = 0;
    int closes = 0;
    int logins = 0;

    void SetCancelCheck(platform::CancelCheck cancel) override { m_cancel = std::move(cancel); }
    bool IsOpen() const override { return m_bOpen; }
    bool SkipsCertificateChecks() const override { return skipsCertificateChecks; }
    bool UpgradedUnverified() const override { return upgradedUnverified; }
    bool LoginBeforeOpen(std::string& cause) override
    {
        ++logins;
        cause = loginFailure;
        return loginFailure.empty();
    }
    bool Open(std::string& response) override
    {
        ++opens;
        m_bCancelled = false;
        if (opens == abortInOpen)
            return Cancel();
        const auto failure = openFailures.find(opens);
        if (failure != openFailures.end())
        {
            response = failure->second;
            return false;
        }
        m_bOpen = true;
        return true;
    }
    bool Send(CMailMessage& message) override
    {
        ++sends;
        m_bCancelled = false;
        if (message.m_strDkimSignature.empty())
            ++unsignedSends;
        if (std::exchange(m_bNextInFlight, false) &&
            message.GetRecipient(0)->m_strAddress != m_strInFlight)
            ++wrongMessages;
        if (!m_bOpen)
            return false;
        if (sends == abortInSend)
            return Cancel();
        if (onSendStart)
            onSendStart();
        for (int wait = 0; wait < waitsPerSend; ++wait)
            if (m_cancel && m_cancel())
            {
                m_bCancelled = true;
                m_bOpen = false;
                return false;
            }
        std::this_thread::sleep_for(sendTime);
        const auto failure = sendFailures.find(sends);
        if (failure != sendFailures.end())
        {
            m_strLastResponse = failure->second;
            if (sendsThatDropTheLine.contains(sends))
                m_bOpen = false;
            return false;
        }
        accepted.push_back(message.GetRecipient(0)->m_strAddress);
        m_strLastResponse = "250 OK";
        if (onAccepted)
            onAccepted();
        if (sends == abortAfterSend)
            m_abort = 1;
        return true;
    }
    bool Pipelines() const override { return pipelines && m_bOpen; }
    bool SendAhead(CMailMessage& message, const CMailMessage& next) override
    {
        const bool sent = Send(message);
        // A verdict that was not an acceptance ends a pipelining connection.
        if (!sent)
            m_bOpen = false;
        m_bNextInFlight = m_bOpen;
        m_strInFlight = next.GetRecipient(0)->m_strAddress;
        if (m_bNextInFlight)
            ahead.push_back(m_strInFlight);
        return sent;
    }
    bool NextInFlight() const override { return m_bOpen && m_bNextInFlight; }
    std::string LastResponse() const override { return m_strLastResponse; }
    bool WasCancelled() const override { return m_bCancelled; }
    SessionStep FailedStep() const override { return failedStep; }
    void Close() override
    {
        ++closes;
        m_bOpen = false;
        m_bNextInFlight = false;
    }

private:
    bool Cancel()
    {
        m_abort = 1;
        // The run's cancel check is what a real wait asks between its slices.
        m_bCancelled = m_cancel && m_cancel();
        m_bOpen = false;
        return false;
    }

    std::atomic<int>& m_abort;
    platform::CancelCheck m_cancel;
    bool m_bOpen = false;
    bool m_bCancelled = false;
    bool m_bNextInFlight = false;
    std::string m_strInFlight; // the recipient whose envelope followed the last mark
    std::string m_strLastResponse;
};

// The status file as a list of status characters and addresses.
class CStatusFile : public IStatusFile
{
public:
    std::vector<std::pair<char, std::string>> lines;
    bool exists = false;
    bool failOpen = false;
    int failMark = 0; // the mark number that does not land (0: none)
    int marks = 0;

    const std::string& Path() const override { return m_strPath; }
    bool Write(const StatusFileText& text, std::string& /*error*/) override
    {
        // The text holds "0 <address>" lines with CR LF ends.
        lines.clear();
        const std::string& all = text.Text();
        for (std::size_t start = 0; start < all.size();)
        {
            const std::size_t end = all.find("\r\n", start);
            lines.emplace_back('0', all.substr(start + 2, end - start - 2));
            start = end + 2;
        }
        exists = true;
        return true;
    }
    bool Count(int& recipients, int& delivered, bool& missing, std::string& error) override
    {
        missing = !exists;
        if (missing)
        {
            error = "No such file or directory";
            return false;
        }
        recipients = static_cast<int>(lines.size());
        delivered = 0;
        for (const auto& line : lines)
            delivered += line.first == '1' ? 1 : 0;
        return true;
    }
    bool Open(std::string& error) override
    {
        m_nNext = 0;
        if (failOpen || !exists)
            error = "Permission denied";
        return !failOpen && exists;
    }
    bool NextPending(PendingLine& pending) override
    {
        const std::lock_guard lock(m_mutex); // the sessions mark from their own threads
        while (m_nNext < lines.size())
        {
            const size_t index = m_nNext++;
            if (lines[index].first == '0')
            {
                pending = {lines[index].second, index + 1};
                return true;
            }
        }
        return false;
    }
    bool MarkDelivered(const PendingLine& pending, std::string& error) override
    {
        const std::lock_guard lock(m_mutex);
        if (++marks == failMark || pending.line == 0 || pending.line > lines.size())
        {
            error = "No space left on device";
            return false;
        }
        lines[pending.line - 1].first = '1';
        return true;
    }
    bool Close(std::string& /*error*/) override { return true; }

    // The status characters in file order, e.g. "101".
    std::string Marks() const
    {
        std::string marks;
        for (const auto& line : lines)
            marks += line.first;
        return marks;
    }

private:
    std::string m_strPath = "/outbox/17.db";
    size_t m_nNext = 0;
    std::mutex m_mutex;
};

// The job file: every save the run made that landed.
class CJobFile : public IJobFile
{
public:
    struct Saved
    {
        int recipients;
        int sent;
        int errors;
        platform::ReplaceDurability durability;
    };
    std::vector<Saved> saves;
    std::string failure; // non-empty: every save fails with it (but see the two below)
    // With `failure`: the saves before this one (counted from 1) land all the same.
    int failFrom = 1;
    // With `failure`: only the save of the run's end (END_DATE set) fails.
    bool failOnlyTheEnd = false;
    int attempts = 0;

    bool Save(const JobInfo& job, std::string& error,
              platform::ReplaceDurability durability) override
    {
        ++attempts;
        const bool fails = !failure.empty() && attempts >= failFrom &&
                           (!failOnlyTheEnd || !job.m_strEndDate.empty());
        if (fails)
        {
            error = failure;
            return false;
        }
        saves.push_back({job.m_nRecipients, job.m_nSent, job.m_nErrors, durability});
        return true;
    }
};

// The progress view: the log rows, counter texts and message boxes the run showed.
class CView : public IProgressView
{
public:
    std::vector<std::string> rows;
    std::vector<std::string> counters;
    std::vector<std::string> boxes;
    int position = 0;

    void SetListName(const std::string&) override {}
    void SetSubject(const std::string&) override {}
    void SetCounterText(const std::string& text) override { counters.push_back(text); }
    void SetStatusText(const std::string&) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressStep(int) override {}
    void SetProgressPos(int pos) override { position = pos; }
    void StepProgress() override {}
    void AddLogRow(const std::string& text) override { rows.push_back(text); }
    void ClearLogRows() override { rows.clear(); }
    void EnableWindow(bool) override {}
    void ShowMessageBox(const std::string& text, const std::string&, Icon) override
    {
        boxes.push_back(text);
    }
    void Finish() override {}
    ModalEnd RunModal(const RunControl&) override { return ModalEnd::Finished; }
};

} // namespace fakes

#include "ui/CPlainProgressView.h"

#include <cerrno>
#include <csignal>
#include <poll.h>

#include "ui/FdOutput.h"
#include "ui/ProgressText.h"

namespace
{

constexpr const char* kListPrefix = "List: ";
constexpr const char* kSubjectPrefix = "Subject: ";
constexpr const char* kCounterPrefix = "Progress: ";
constexpr const char* kAbortNote =
    "Abort requested: the current recipient is finished, then the run ends.";
constexpr const char* kAbortPendingNote =
    "Abort already requested: waiting for the current recipient to finish.";
constexpr const char* kStopNowNote =
    "Second interrupt: stopping at once; the job resumes from its files at the next start.";

// The signal's own default action: the process ends as killed by it (status 128 + signal).
void StopBySignal(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A second interrupt or termination request, after the abort, means "now".
bool IsStopNowSignal(int signal)
{
    return signal == SIGINT || signal == SIGTERM;
}

} // namespace

CPlainProgressView::CPlainProgressView(int outFd, int errFd,
                                       std::chrono::milliseconds counterInterval, StopNow stopNow)
    : m_nOutFd(outFd), m_nErrFd(errFd), m_counterInterval(counterInterval),
      m_stopNow(stopNow ? std::move(stopNow) : StopNow(StopBySignal)),
      m_signals({SIGINT, SIGTERM, SIGHUP, SIGPIPE})
{
}

void CPlainProgressView::SetListName(const std::string& name)
{
    WriteLine(kListPrefix + name);
}

void CPlainProgressView::SetSubject(const std::string& subject)
{
    WriteLine(kSubjectPrefix + subject);
}

void CPlainProgressView::SetCounterText(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_strCounter = text;
    const bool changed = !m_bCounterWritten || text != m_strCounterWritten;
    const bool due = !m_bCounterWritten ||
                     std::chrono::steady_clock::now() - m_tCounterWritten >= m_counterInterval;
    if (changed && due)
        WriteCounterLocked();
}

void CPlainProgressView::AddLogRow(const std::string& text)
{
    WriteLine(text);
}

void CPlainProgressView::ShowMessageBox(const std::string& text, const std::string& caption, Icon)
{
    const std::string lines = fdoutput::MessageBoxLines(text, caption);
    std::lock_guard lock(m_mutex);
    fdoutput::WriteAll(m_nErrFd, lines);
    fdoutput::WriteAll(m_nOutFd, lines);
}

void CPlainProgressView::Finish()
{
    m_bFinished = true;
    m_wake.Notify();
}

IProgressView::ModalEnd CPlainProgressView::RunModal(const RunControl& control)
{
    ModalEnd end = ModalEnd::Finished;
    while (!m_bFinished)
    {
        pollfd fds[2] = {{m_wake.ReadFd(), POLLIN, 0}, {m_signals.ReadFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        m_wake.Drain();
        bool closed = false;
        for (int signal : m_signals.Take())
        {
            if (signal == SIGPIPE)
                continue;
            if (m_bAbortSent && IsStopNowSignal(signal))
            {
                WriteLine(kStopNowNote);
                m_stopNow(signal);
                continue;
            }
            if (OnCloseRequest(control))
                closed = true;
        }
        if (closed)
        {
            end = ModalEnd::ClosedWhileIdle;
            break;
        }
    }
    // The last counter text may have come inside the interval; the output ends with it.
    std::lock_guard lock(m_mutex);
    if (m_strCounter != m_strCounterWritten)
        WriteCounterLocked();
    return end;
}

bool CPlainProgressView::OnCloseRequest(const RunControl& control)
{
    if (!control.isRunning || !control.isRunning())
        return true;
    if (m_bAbortSent)
    {
        WriteLine(kAbortPendingNote);
        return false;
    }
    if (!m_bEnabled)
        return false;
    m_bAbortSent = true;
    EnableWindow(false);
    WriteLine(kAbortNote);
    if (control.requestAbort)
        control.requestAbort();
    return false;
}

void CPlainProgressView::WriteLine(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    fdoutput::WriteAll(m_nOutFd, progresstext::Printable(line) + "\n");
}

void CPlainProgressView::WriteCounterLocked()
{
    fdoutput::WriteAll(m_nOutFd, progresstext::Printable(kCounterPrefix + m_strCounter) + "\n");
    m_strCounterWritten = m_strCounter;
    m_bCounterWritten = true;
    m_tCounterWritten = std::chrono::steady_clock::now();
}

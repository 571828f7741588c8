#include "ui/CTerminalProgressView.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ui/AbortQuestion.h"
#include "ui/CTerminalMode.h"
#include "ui/FdOutput.h"
#include "ui/ProgressText.h"

namespace
{

// The counter field's text until the run shows its first counts.
constexpr const char* kInitialCounter = "Please wait...";
constexpr const char* kListPrefix = "List: ";
constexpr const char* kSubjectPrefix = "Subject: ";
constexpr const char* kPrompt = "Abort? [y/n] ";
constexpr const char* kAbortNote =
    "Abort requested: the current recipient is finished, then the run ends.";

// Width assumed when the terminal does not tell its size.
constexpr size_t kDefaultColumns = 80;
// A wider bar only stretches the same information.
constexpr size_t kMaxBarWidth = 79;

constexpr char kCtrlC = 0x03;
constexpr char kEscape = 0x1B;

// Cursor to column 1, up `lines` lines, erase to the end of the screen (ECMA-48 CUU, ED).
std::string EraseUpwards(size_t lines)
{
    std::string out = "\r";
    if (lines > 0)
        out += "\x1b[" + std::to_string(lines) + "A";
    return out + "\x1b[J";
}

} // namespace

CTerminalProgressView::CTerminalProgressView(int inFd, int outFd, int errFd)
    : m_nInFd(inFd), m_nOutFd(outFd), m_nErrFd(errFd), m_strCounter(kInitialCounter),
      m_signals({SIGINT, SIGTERM, SIGHUP, SIGPIPE})
{
}

void CTerminalProgressView::SetListName(const std::string& name)
{
    Show({kListPrefix + name});
}

void CTerminalProgressView::SetSubject(const std::string& subject)
{
    Show({kSubjectPrefix + subject});
}

void CTerminalProgressView::SetCounterText(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_strCounter = text;
    ShowLocked({});
}

void CTerminalProgressView::SetProgressRange(int lo, int hi)
{
    std::lock_guard lock(m_mutex);
    m_bar.SetRange(lo, hi);
    ShowLocked({});
}

void CTerminalProgressView::SetProgressStep(int step)
{
    std::lock_guard lock(m_mutex);
    m_bar.SetStep(step);
}

void CTerminalProgressView::SetProgressPos(int pos)
{
    std::lock_guard lock(m_mutex);
    m_bar.SetPos(pos);
    ShowLocked({});
}

void CTerminalProgressView::StepProgress()
{
    std::lock_guard lock(m_mutex);
    m_bar.Step();
    ShowLocked({});
}

void CTerminalProgressView::AddLogRow(const std::string& text)
{
    Show({text});
}

void CTerminalProgressView::ShowMessageBox(const std::string& text, const std::string& caption,
                                           Icon)
{
    const std::string lines = fdoutput::MessageBoxLines(text, caption);
    std::lock_guard lock(m_mutex);
    ShowLocked(progresstext::SplitLines(lines));
    // Standard error on the same terminal would show it twice.
    if (!::isatty(m_nErrFd))
        fdoutput::WriteAll(m_nErrFd, lines);
}

void CTerminalProgressView::Finish()
{
    m_bFinished = true;
    m_wake.Notify();
}

IProgressView::ModalEnd CTerminalProgressView::RunModal(const RunControl& control)
{
    ModalEnd end = ModalEnd::Finished;
    {
        const CTerminalMode keys(m_nInFd);
        Show({});
        bool input = keys.IsActive();
        while (!m_bFinished)
        {
            pollfd fds[3] = {{m_wake.ReadFd(), POLLIN, 0},
                             {m_signals.ReadFd(), POLLIN, 0},
                             {input ? m_nInFd : -1, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 && errno != EINTR)
                break;
            m_wake.Drain();
            bool closed = false;
            for (int signal : m_signals.Take())
                closed = OnSignal(signal, control) || closed;
            if (fds[2].revents != 0)
            {
                char keysRead[64];
                const ssize_t got = ::read(m_nInFd, keysRead, sizeof keysRead);
                // End of input or a terminal that hung up: signals still reach us.
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                    input = false;
                for (ssize_t i = 0; i < got; ++i)
                    closed = OnKey(keysRead[i], control) || closed;
            }
            if (closed)
            {
                end = ModalEnd::ClosedWhileIdle;
                break;
            }
        }
        // The final footer stays on the screen; the shell goes on below it.
        std::lock_guard lock(m_mutex);
        m_bAsking = false;
        ShowLocked({});
        if (m_nFooterLines > 0)
            fdoutput::WriteAll(m_nOutFd, "\n");
        m_bFooterOn = false;
        m_nFooterLines = 0;
    }
    return end;
}

bool CTerminalProgressView::OnKey(char key, const RunControl& control)
{
    if (m_bAsking)
    {
        if (key == 'y' || key == 'Y')
            Answer(true, control);
        else if (key == 'n' || key == 'N' || key == kEscape)
            Answer(false, control);
        return false;
    }
    if (key == 'a' || key == 'A' || key == kCtrlC)
        return OnCloseRequest(false, control);
    return false;
}

bool CTerminalProgressView::OnSignal(int signal, const RunControl& control)
{
    if (signal == SIGINT)
        return !m_bAsking && OnCloseRequest(false, control);
    if (signal == SIGTERM || signal == SIGHUP)
        return OnCloseRequest(true, control);
    return false; // SIGPIPE: a write failed; the run goes on
}

bool CTerminalProgressView::OnCloseRequest(bool confirmed, const RunControl& control)
{
    if (!control.isRunning || !control.isRunning())
        return true;
    if (!m_bEnabled || m_bAbortSent)
        return false;
    if (confirmed)
        Abort(control);
    else
        Ask();
    return false;
}

void CTerminalProgressView::Ask()
{
    std::lock_guard lock(m_mutex);
    m_bAsking = true;
    const std::string question =
        fdoutput::MessageBoxLines(abortquestion::kText, abortquestion::kCaption);
    ShowLocked(progresstext::SplitLines(question));
}

void CTerminalProgressView::Answer(bool yes, const RunControl& control)
{
    {
        std::lock_guard lock(m_mutex);
        m_bAsking = false;
        ShowLocked({});
    }
    if (yes)
        Abort(control);
}

void CTerminalProgressView::Abort(const RunControl& control)
{
    m_bAbortSent = true;
    EnableWindow(false);
    {
        std::lock_guard lock(m_mutex);
        m_bAsking = false;
        ShowLocked({kAbortNote});
    }
    if (control.requestAbort)
        control.requestAbort();
}

void CTerminalProgressView::Show(const std::vector<std::string>& lines)
{
    std::lock_guard lock(m_mutex);
    ShowLocked(lines);
}

void CTerminalProgressView::ShowLocked(const std::vector<std::string>& lines)
{
    const std::vector<std::string> footer =
        m_bFooterOn ? FooterLocked() : std::vector<std::string>{};
    // A fast run changes the position far more often than the footer's text changes.
    if (lines.empty() && m_nFooterLines > 0 && footer == m_footerShown)
        return;
    std::string out;
    if (m_nFooterLines > 0)
        out += EraseUpwards(m_nFooterLines - 1);
    for (const std::string& line : lines)
        out += progresstext::Printable(line) + "\n";
    for (size_t i = 0; i < footer.size(); ++i)
        out += (i > 0 ? "\n" : "") + footer[i];
    m_nFooterLines = footer.size();
    m_footerShown = footer;
    fdoutput::WriteAll(m_nOutFd, out);
}

std::vector<std::string> CTerminalProgressView::FooterLocked() const
{
    // One column is kept free so that a full line never makes the terminal wrap.
    const size_t width = ColumnsLocked() - 1;
    std::vector<std::string> footer = {
        progresstext::FitToColumns(progresstext::Printable(m_strCounter), width),
        progresstext::FitToColumns(progresstext::FormatBar(m_bar, std::min(width, kMaxBarWidth)),
                                   width)};
    if (m_bAsking)
        footer.push_back(progresstext::FitToColumns(kPrompt, width));
    return footer;
}

size_t CTerminalProgressView::ColumnsLocked() const
{
    winsize size = {};
    if (::ioctl(m_nOutFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col;
    return kDefaultColumns;
}

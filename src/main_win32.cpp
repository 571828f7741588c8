// SEND.EXE: the send program on Windows. The manager starts it with the job file's path after
// the program's own path; the run shows itself in the progress dialog. `SEND.EXE --sign-in
// LISTFILE` signs a list in with its OAuth provider in a small window of its own.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/CSocketLayer.h"
#include "platform/CommandLine.h"
#include "platform/MessageBox.h"
#include "platform/SettingsLocation.h"

#include "app/CSendDlg.h"
#include "app/CSignIn.h"
#include "app/ExitCode.h"
#include "app/LookBeforeSending.h"
#include "config/JobPaths.h"
#include "ui/CDialogView_win32.h"
#include "ui/CSignInWindow_win32.h"

namespace
{

// Shown when the dialog template cannot be turned into a window; nothing has been touched.
constexpr const char* kNoWindow = "The progress window could not be created.";
constexpr const char* kNoSignInWindow = "The sign-in window could not be created.";
constexpr const char* kNoWorker = "The sign-in could not be started.";
constexpr const char* kCaptionError = "Error";
constexpr const char* kCaptionPreview = "Send - Preview";
constexpr const char* kCaptionTest = "Send - Test message";

// The job file's path as the suite's manager passes it: whatever follows the program's name
// (and the options, if any) in the raw command line. Empty when the line holds no "SEND.EXE".
std::optional<std::string> JobPathOf(const std::string& line)
{
    std::string path;
    if (!JobPathFromCommandLine(line, path))
        return std::nullopt;
    return path;
}

// Start-up changes the current directory to the list directory, so a folder given relative to
// the caller's directory is made absolute first.
std::string Absolute(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

// The preview or the test send: without a console, what they say is gathered and shown in
// one message box at the end.
int RunLookCommand(const platform::CommandLineOptions& options,
                   const std::optional<std::string>& jobPath)
{
    std::string said;
    std::string failure;
    std::string charset;
    CommandOutput output;
    output.line = [&said](const std::string& line) { said += line + "\n"; };
    output.error = [&failure](const std::string& text) { failure = text; };
    output.charset = [&charset](const std::string& name) { charset = name; };
    const std::string settings = platform::SuiteSettingsPath({});
    const int exitCode =
        options.hasPreview
            ? RunPreviewCommand(settings, jobPath, Absolute(options.preview), output)
            : RunTestSendCommand(
                  settings, jobPath, options.testTo,
                  options.hasAs ? std::optional<std::string>(options.as) : std::nullopt, output);
    const std::string text = failure.empty() ? said : said + failure;
    platform::ShowMessageBox(
        text, options.hasPreview ? kCaptionPreview : kCaptionTest, platform::MessageButtons::Ok,
        exitCode == kExitOk ? platform::MessageIcon::Information : platform::MessageIcon::Error,
        nullptr, charset);
    return exitCode;
}

// The sign-in runs on a worker thread and tells the window what it says; the window's thread
// shows it until the window is closed. The exit code is the sign-in's.
int RunSignInWindow(const std::string& listFile)
{
    CSignInWindow window(listFile);
    if (!window.IsCreated())
    {
        platform::ShowMessageBox(kNoSignInWindow, kCaptionError, platform::MessageButtons::Ok,
                                 platform::MessageIcon::Error);
        return kExitStartup;
    }
    CommandOutput output;
    output.line = [&window](const std::string& line) { window.AddLine(line); };
    output.error = [&window](const std::string& text) { window.AddError(text); };
    const std::string settings = platform::SuiteSettingsPath({});
    std::atomic<int> exitCode{kExitSignIn};
    std::thread worker;
    try
    {
        worker = std::thread(
            [&]
            {
                const int code = RunSignInCommand(settings, listFile, output);
                exitCode = code;
                window.Finish(code == kExitOk);
            });
    }
    catch (const std::system_error&)
    {
        platform::ShowMessageBox(kNoWorker, kCaptionError, platform::MessageButtons::Ok,
                                 platform::MessageIcon::Error);
        return kExitThread;
    }
    if (window.RunModal() == CSignInWindow::End::Cancelled)
    {
        // The worker may be asleep between two polls of the provider for seconds, and until it
        // reports the end nothing has been kept. The process ends without waiting for it, and
        // without running destructors of what the worker still uses.
        std::_Exit(kExitSignIn);
    }
    worker.join();
    return exitCode;
}

} // namespace

// A GUI program: the C run-time calls main without a console.
int main()
{
    const platform::CSocketLayer sockets;
    if (!sockets.IsReady())
    {
        // Before the window exists, so the box has no owner.
        platform::ShowMessageBox(platform::kSocketLayerFailedText, platform::ProgramFileTitle(),
                                 platform::MessageButtons::Ok, platform::MessageIcon::Warning);
        return kExitStartup;
    }

    platform::CommandLineOptions options;
    std::string line;
    std::string error;
    if (!platform::TakeCommandLineOptions(platform::RawCommandLine(), options, line, error))
    {
        platform::ShowMessageBox(error, kCaptionError, platform::MessageButtons::Ok,
                                 platform::MessageIcon::Error);
        return kExitStartup;
    }
    if (options.hasSignIn)
        return RunSignInWindow(Absolute(options.signIn));
    if (options.hasPreview || options.hasTestTo)
        return RunLookCommand(options, JobPathOf(line));

    CDialogView view;
    if (!view.IsCreated())
    {
        platform::ShowMessageBox(kNoWindow, kCaptionError, platform::MessageButtons::Ok,
                                 platform::MessageIcon::Error);
        return kExitStartup;
    }
    CSendDlg dialog(view);
    // The manager removes a list with its jobs in mind: a job whose list it removed is filed
    // unsent, as it always was. An unreadable list file still keeps its job waiting.
    dialog.FileJobsOfGoneLists(true);
    if (!dialog.OnInitDialog(platform::SuiteSettingsPath({}), JobPathOf(line)))
        return dialog.ExitCode();
    return dialog.DoModal();
}

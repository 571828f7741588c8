// The send program on POSIX systems: sends one job of the mailing-list manager.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/CSignalDefaults.h"
#include "platform/CSignalPipe.h"
#include "platform/LibraryVersions.h"
#include "platform/SettingsLocation.h"

#include "app/CSendDlg.h"
#include "app/CSignIn.h"
#include "app/LookBeforeSending.h"
#include "ui/ProgressViewFactory.h"

namespace
{

constexpr const char* kDescription =
    "Sends one job of the Parlendo mailing-list manager: every pending member of the job's\n"
    "list gets one personalised message over SMTP; outcomes go to the job's status file, the\n"
    "member table and the job file, and the job is filed into the sent folder at the end.\n"
    "\n"
    "Settings (DATADIR and DBLINK in section [VESK]) are read from --ini, else from\n"
    "$PARLENDO_INI, else from /etc/Parlendo.ini.\n"
    "\n"
    "Exit codes: 0 the job ran to its end (or was filed unsent with --file-unsent), 2 start-up\n"
    "failed, 3 the data source could not be opened, 4 the worker could not be started, 5 the\n"
    "message file could not be read (job dropped), 6 the status file could not be written, 7\n"
    "the status file of a job counted before is lost, 8 the job could not be filed into sent,\n"
    "9 paused: the list's daily cap (MAXPERDAY) is reached, 10 the test message (--test-to)\n"
    "was not accepted, 11 stopped: the server turned the connection away three times, 12 the\n"
    "list's OAuth sign-in is missing or no longer accepted (run --sign-in), 13 another run is\n"
    "sending the job (nothing changed), 14 stopped by a signal, 15 the job's list cannot be\n"
    "read or no list has its LISTID, 16 the daily ledger (MAXPERDAY) could not be written.\n"
    "With 3, 6 to 9 and 11 to 16 the job stays in the outbox.\n"
    "\n"
    "--preview and --test-to change nothing of the job: no status file, no job or log file, no\n"
    "member table row.\n"
    "\n"
    "--sign-in LISTFILE signs a list with an [OAUTH] section in with its provider, once: by a\n"
    "code to enter on the provider's page (DEVICEURL) or in the browser (AUTHURL).";

// Start-up changes the current directory to the list directory, so paths given relative to
// the caller's directory are made absolute first.
std::string Absolute(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

// What the commands that only look at a job print: results on standard output, the reason
// they could not be done on standard error.
CommandOutput TerminalOutput()
{
    CommandOutput output;
    // Flushed at once: a sign-in's address must reach whoever reads a pipe while it waits.
    output.line = [](const std::string& line)
    {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    output.error = [](const std::string& text)
    { std::fprintf(stderr, "send: %s\n", text.c_str()); };
    output.progress = [](std::size_t done, std::size_t total)
    {
        std::printf("Progress: %zu / %zu\n", done, total);
        std::fflush(stdout);
    };
    return output;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{kDescription, "send"};
    std::string iniPath;
    std::string jobPath;
    bool plain = false;
    std::string previewDir;
    std::string testTo;
    std::string testAs;
    app.add_option("--ini", iniPath, "Settings file (default: $PARLENDO_INI, /etc/Parlendo.ini)");
    app.add_flag("--plain", plain, "Plain line output even on a terminal");
    bool fileUnsent = false;
    CLI::Option* unsent = app.add_flag(
        "--file-unsent", fileUnsent,
        "File the job unsent into sent/ when no list has its LISTID (its list is gone for good)");
    CLI::Option* preview = app.add_option(
        "--preview", previewDir,
        "Write every pending member's message and an index.html into DIR; send nothing");
    preview->type_name("DIR");
    CLI::Option* test = app.add_option(
        "--test-to", testTo,
        "Send one message, personalised as the first pending member, to ADDRESS only");
    test->type_name("ADDRESS");
    CLI::Option* as = app.add_option("--as", testAs, "With --test-to: personalise as this member");
    as->type_name("MEMBER")->needs(test);
    preview->excludes(test);
    std::string signInList;
    CLI::Option* signIn = app.add_option(
        "--sign-in", signInList,
        "Sign the list in with its OAuth provider and keep the sign-in for later runs");
    signIn->type_name("LISTFILE")->excludes(preview)->excludes(test);
    unsent->excludes(preview)->excludes(test)->excludes(signIn);
    // Computed before parsing: CLI11 prints the text as given.
    app.set_version_flag("--version",
                         std::string("send ") + SEND_VERSION + "\n" + platform::LibraryVersions());
    app.add_option("JOBFILE", jobPath, "The job file in the outbox of the data directory");
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitStartup;
    }

    const std::string settingsPath = Absolute(platform::SuiteSettingsPath(iniPath));
    if (!std::filesystem::exists(settingsPath))
        std::fprintf(stderr, "send: settings file %s not found\n", settingsPath.c_str());

    std::optional<std::string> job;
    if (!jobPath.empty())
        job = Absolute(jobPath);
    if (signIn->count() > 0)
        return RunSignInCommand(settingsPath, Absolute(signInList), TerminalOutput());
    if (preview->count() > 0)
        return RunPreviewCommand(settingsPath, job, Absolute(previewDir), TerminalOutput());
    if (test->count() > 0)
        return RunTestSendCommand(
            settingsPath, job, testTo,
            as->count() > 0 ? std::optional<std::string>(testAs) : std::nullopt, TerminalOutput());

    const std::unique_ptr<IProgressView> view = MakeProgressView(plain);
    CSendDlg dialog(*view);
    dialog.FileJobsOfGoneLists(fileUnsent);
    bool started = false;
    {
        // The view catches SIGINT and SIGTERM from its construction, but only its loop reads
        // them: until then a request to stop would wait behind a start-up that may itself be
        // waiting (reading a list, a key, the message). Nothing has been sent yet and the job's
        // lock goes with the process, so the signals end it at once, as a kill does.
        const platform::CSignalDefaults startup(
            {platform::kInterruptSignal, platform::kTerminateSignal});
        started = dialog.OnInitDialog(settingsPath, job);
    }
    if (!started)
    {
        if (!dialog.ExitNote().empty())
            std::fprintf(stderr, "send: %s\n", dialog.ExitNote().c_str());
        if (!job)
            std::fprintf(stderr, "Usage: send [--ini FILE] [--plain] JOBFILE (see --help)\n");
        return dialog.ExitCode();
    }
    return dialog.DoModal();
}

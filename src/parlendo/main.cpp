/*
 * Sets up the command line, lets CLI11 parse it and runs the one action chosen. Parsing and doing
 * are kept apart: a subcommand's callback only stores a function in `action`, and main calls it
 * after the whole line has been accepted. The context with the settings path is made in between,
 * so a usage error ends the program before it exists.
 */
#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>

#include "platform/SettingsLocation.h"

#include "parlendo/CToolContext.h"
#include "parlendo/JobCommands.h"
#include "parlendo/JobNewCommand.h"
#include "parlendo/MembersCommands.h"
#include "parlendo/ReturnsCommand.h"
#include "parlendo/ServeCommand.h"
#include "parlendo/ToolExit.h"

namespace
{

constexpr const char* kDescription =
    "parlendo: the list's own work beside send. Loads and keeps a list's members in its table\n"
    "of the data source, writes the send jobs that send then sends, and reads the list's\n"
    "mailbox for bounces, complaints and removal requests; serve answers the lists' one-click\n"
    "unsubscribe links.\n"
    "\n"
    "Settings (DATADIR and DBLINK in section [VESK]) are read from --ini, else from\n"
    "$PARLENDO_INI, else from /etc/Parlendo.ini. A list is named by its list file.\n"
    "Exit status: 0 done, 2 usage, 3 settings or list file unusable, 4 data source failed\n"
    "(nothing changed), 5 input refused (nothing written), 6 done with rows refused, 7 no such\n"
    "job or member, 8 a run of send holds the job, 9 files could not be written, 10 the\n"
    "list's mailbox could not be read (what was read is kept), 11 serve could not listen. See\n"
    "parlendo(1).";

// Falls back to the path as given when the working directory cannot be determined. The file itself
// need not exist.
std::string Absolute(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{kDescription, "parlendo"};
    std::string iniPath;
    app.add_option("--ini", iniPath, "Settings file (default: $PARLENDO_INI, /etc/Parlendo.ini)")
        ->type_name("FILE");
    app.set_version_flag("--version", std::string("parlendo ") + SEND_VERSION);
    // Exactly one subcommand must be given; the groups members and job ask the same one level
    // down.
    app.require_subcommand(1);

    // Callbacks keep a reference to this variable, so it must live at least until parsing is over.
    ToolAction action;
    CLI::App* members = app.add_subcommand(
        "members", "A list's members: create the table, import a CSV, export, set, remove, list");
    members->require_subcommand(1);
    AddMembersCommands(*members, action);
    CLI::App* job =
        app.add_subcommand("job", "Send jobs: make one, list them, show one, resume a filed one");
    job->require_subcommand(1);
    AddJobNewCommand(*job, action);
    AddJobCommands(*job, action);
    AddReturnsCommand(app, action);
    AddServeCommand(app, action);

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        // CLI11 also reports --help and --version by throwing. exit prints the text or the error
        // and returns 0 for those two; its own error codes all become kToolUsage, so they cannot
        // be mistaken for other values of ToolExit.
        const int code = app.exit(error);
        return code == 0 ? kToolOk : kToolUsage;
    }
    // Calling an empty std::function would throw, so a line that set no action ends as a usage
    // error.
    if (!action)
        return kToolUsage;
    // iniPath has its value only after parse, and is empty when --ini was not given.
    CToolContext context(Absolute(platform::SuiteSettingsPath(iniPath)));
    return action(context);
}

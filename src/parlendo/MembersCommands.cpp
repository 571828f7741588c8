/*
 * Defines the members subcommands and does their work on the list's member table. While the
 * command line is parsed, AddMembersCommands only stores the chosen work in the caller's action;
 * the table is touched when that action is called with a context. Each command then opens the
 * list's table through OpenListTable, and import and export also open a charset converter before
 * they move any row. Messages go through the context, export's CSV goes straight to standard
 * output, and the value returned is the tool's exit code.
 */
#include "parlendo/MembersCommands.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/CsvText.h"
#include "config/DateTexts.h"
#include "config/ListInfo.h"
#include "mime/AddressConversion.h"
#include "platform/Clock.h"

#include "parlendo/CIconvConversion.h"
#include "parlendo/CMemberCsvReader.h"
#include "parlendo/CMemberImport.h"
#include "parlendo/CMemberTable.h"
#include "parlendo/CToolContext.h"
#include "parlendo/ListTable.h"
#include "parlendo/ToolExit.h"
#include "parlendo/ToolText.h"

namespace
{

// Names and addresses are UTF-8 in the files parlendo reads and writes; the table holds names
// in the list's CHARSET and addresses as send reads them, in UTF-8.
constexpr const char* kFileCharset = "UTF-8";
// What export writes for a byte of the table that the list's CHARSET does not explain.
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD
// A status of the command line has at most this many digits, so that it fits VESK_STATUS.
constexpr std::size_t kMaxStatusDigits = 9;
// The columns stand in the order in which ExportMembers builds its rows, and the line ends as
// those rows do.
constexpr const char* kExportHeader = "email,name,status,date,rcvd\r\n";
// The usual meanings of the status values; [RETURNS] keys may give others.
constexpr const char* kStatusNames[] = {"subscribed", "unsubscribed", "bounced", "complained"};

constexpr const char* kCharsetUnknown = "the list's CHARSET %s: %s";
constexpr const char* kCreated = "Created the member table %s with its index on VESK_EMAIL.";
constexpr const char* kExists = "The member table %s is there already, with the member columns: "
                                "nothing changed.";
// In this message and the two after it, the last text is the file or the cause, so the user learns
// what was left undone and why.
constexpr const char* kCannotRead = "cannot read %s";
constexpr const char* kFileRefused = "%s: %s; nothing was imported";
constexpr const char* kNothingChanged = "%s; nothing was changed";
constexpr const char* kSummary = "%s added, %s updated, %s unchanged, %s refused";
constexpr const char* kDryRun = "Dry run, nothing written: ";
constexpr const char* kIgnoredColumns = "Columns not read: ";
// The first text is empty for set and ", or all" for export, which gives "--status takes a whole
// number, 0 or more, or all: x".
constexpr const char* kNotStatus = "--status takes a whole number, 0 or more%s: %s";
constexpr const char* kNoMember = "no member %s in table %s";
constexpr const char* kStatusSet = "%s: status %s, was %s";
constexpr const char* kRemoved = "Removed %s (status %s).";
constexpr const char* kCountLine = "status %s%s: %s";
constexpr const char* kNullCountLine = "no status: %s";
constexpr const char* kTotalLine = "total: %s";
constexpr const char* kNotWritten = "standard output could not be written";

// Gives "none" for a row whose status is NULL, so that the messages of set and remove can still
// name the old value.
std::string StatusText(const std::optional<std::int32_t>& status)
{
    return status ? std::to_string(*status) : std::string("none");
}

// A status value of the command line: a whole number, 0 or more.
bool ParseStatus(const std::string& text, std::int32_t& status)
{
    // Only digits pass, so a sign, a blank or an empty text is refused. Nine digits give at most
    // 999999999, below the limit of 2147483647, so std::stoi cannot throw.
    if (text.empty() || text.size() > kMaxStatusDigits ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    status = std::stoi(text);
    return true;
}

// With toList the text goes from the files' UTF-8 to the list's CHARSET, as import needs it, and
// without it the other way, for export. A failure has been reported when this returns, so callers
// only add the exit code.
bool OpenConverter(CToolContext& context, const ListInfo& list, bool toList,
                   CIconvConversion& converter)
{
    std::string error;
    const bool opened = toList ? converter.Open(kFileCharset, list.m_strCharset, error)
                               : converter.Open(list.m_strCharset, kFileCharset, error);
    if (!opened)
        context.Complain(FormatToolText(kCharsetUnknown, {list.m_strCharset, error}));
    return opened;
}

int CreateTable(CToolContext& context, const std::string& listFile)
{
    ListTable opened;
    // The one command that passes false here and looks at the table itself, since a missing table
    // is the very case it is for.
    if (const int code = OpenListTable(context, listFile, false, opened); code != kToolOk)
        return code;
    CMemberTable& table = *opened.table;
    switch (table.Look())
    {
    // A table that already has the member columns is a success, so create can be run again with
    // the same exit code.
    case CMemberTable::Shape::Members:
        context.Say(FormatToolText(kExists, {table.Name()}));
        return kToolOk;
    // A table of this name with other columns is left alone, and the command fails.
    case CMemberTable::Shape::OtherColumns:
        context.Complain(OtherColumnsText(table.Name()));
        return kToolDataSource;
    // The only case that goes on to Create below.
    case CMemberTable::Shape::Missing:
        break;
    }
    std::string error;
    if (!table.Create(error))
    {
        context.Complain(FormatToolText(kNothingChanged, {error}));
        return kToolDataSource;
    }
    context.Say(FormatToolText(kCreated, {table.Name()}));
    return kToolOk;
}

std::string JoinedNames(const std::vector<std::string>& names)
{
    std::string joined;
    // The separator goes before every name but the first: "city" and "phone" give "city, phone".
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

// The table, the converter, the file and its header are checked in this order, and each failure
// returns before the import runs. The exit codes tell them apart: settings, input or data source.
int ImportFile(CToolContext& context, const std::string& listFile, const std::string& csvFile,
               bool dryRun)
{
    ListTable opened;
    if (const int code = OpenListTable(context, listFile, true, opened); code != kToolOk)
        return code;
    CIconvConversion toList;
    if (!OpenConverter(context, opened.list, true, toList))
        return kToolSettings;

    // Binary mode hands the reader the bytes as they are in the file, with no translation of line
    // ends.
    std::ifstream input(csvFile, std::ios::binary);
    if (!input)
    {
        context.Complain(FormatToolText(kCannotRead, {csvFile}));
        return kToolInput;
    }
    CMemberCsvReader reader(input);
    std::string error;
    if (!reader.ReadHeader(error))
    {
        context.Complain(FormatToolText(kFileRefused, {csvFile, error}));
        return kToolInput;
    }

    // The date is taken once, so a run that passes midnight still works with a single date.
    // Refusals are reported through the callback while the import runs, ahead of the summary.
    CMemberImport import(*opened.table, toList, FormatDate(platform::LocalNow()),
                         [&context](const std::string& refusal) { context.Complain(refusal); });
    switch (import.Run(reader, dryRun, error))
    {
    case CMemberImport::Outcome::FileRefused:
        context.Complain(FormatToolText(kFileRefused, {csvFile, error}));
        return kToolInput;
    case CMemberImport::Outcome::DataSourceFailed:
        context.Complain(FormatToolText(kNothingChanged, {error}));
        return kToolDataSource;
    // Done covers runs with refused rows as well; those show in the counts and in the exit code
    // below.
    case CMemberImport::Outcome::Done:
        break;
    }
    const CMemberImport::Counts& counts = import.Result();
    // A dry run prints the same counts behind its prefix, for example "Dry run, nothing written: 3
    // added, 1 updated, 0 unchanged, 2 refused".
    context.Say((dryRun ? kDryRun : "") +
                FormatToolText(kSummary,
                               {std::to_string(counts.added), std::to_string(counts.updated),
                                std::to_string(counts.unchanged), std::to_string(counts.refused)}));
    // Columns that were not read are only mentioned; they do not change the exit code.
    if (!reader.IgnoredColumns().empty())
        context.Say(kIgnoredColumns + JoinedNames(reader.IgnoredColumns()));
    // Refused rows get an exit code of their own, in a dry run too, so a script can tell a partial
    // import from a full one.
    return counts.refused > 0 ? kToolRefusedRows : kToolOk;
}

// A text of the table in UTF-8: an address as send reads it, a name or a date from the
// list's CHARSET. Never garbage: what does not convert shows as U+FFFD.
std::string ExportText(CIconvConversion& fromList, const std::string& text, bool address)
{
    // Converting an address that is UTF-8 already would spoil it: with a CHARSET of ISO-8859-1 the
    // two bytes of "ü" would come out as "Ã¼". An address that is not valid UTF-8 is read like a
    // name.
    if (address && IsValidUtf8(text))
        return text;
    return fromList.ConvertShowing(text, kReplacementCharacter);
}

int ExportMembers(CToolContext& context, const std::string& listFile, const std::string& statusText)
{
    // Stays empty for "all", which asks ReadRows for the rows of every status.
    std::optional<std::int32_t> status;
    std::int32_t value = 0;
    if (statusText != "all")
    {
        // The option is checked before the table is opened, so a typing error is reported without
        // a connection to the data source.
        if (!ParseStatus(statusText, value))
        {
            context.Complain(FormatToolText(kNotStatus, {", or all", statusText}));
            return kToolUsage;
        }
        status = value;
    }
    ListTable opened;
    if (const int code = OpenListTable(context, listFile, true, opened); code != kToolOk)
        return code;
    CIconvConversion fromList;
    if (!OpenConverter(context, opened.list, false, fromList))
        return kToolSettings;

    // The header goes out before the first row is read, so a table without members still gives a
    // CSV file with its column names.
    bool written = std::fputs(kExportHeader, stdout) >= 0;
    std::string error;
    std::string line;
    const bool read = opened.table->ReadRows(
        status, true,
        [&](const CMemberTable::Row& row)
        {
            // A row without a status gets an empty third field, which keeps it apart from status
            // 0. The two numbers need no quoting.
            line = CsvField(ExportText(fromList, row.email, true)) + "," +
                   CsvField(ExportText(fromList, row.name, false)) + "," +
                   (row.status ? std::to_string(*row.status) : std::string()) + "," +
                   CsvField(ExportText(fromList, row.date, false)) + "," +
                   std::to_string(row.received) + "\r\n";
            // Once false, written stays false, so nothing more is output after a failed write, and
            // the return value passes the failure on to ReadRows.
            written = written && std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
            return written;
        },
        error);
    // Output is buffered, so a full disk may show only at the flush; without this check a cut-off
    // file would count as a success.
    written = written && std::fflush(stdout) == 0;
    // Rows already output stay there when the reading fails later; the exit code is what tells
    // that the CSV is incomplete.
    if (!read)
    {
        context.Complain(error);
        return kToolDataSource;
    }
    if (!written)
    {
        context.Complain(kNotWritten);
        return kToolFiles;
    }
    return kToolOk;
}

// The rows of the member, or the exit code when there are none or the table fails.
int FindMember(CToolContext& context, CMemberTable& table, const std::string& address,
               std::vector<CMemberTable::Row>& rows)
{
    std::string error;
    // A failing table and an unknown member are kept apart: the first gives kToolDataSource, the
    // second kToolNotFound. On kToolOk rows holds at least one row.
    if (!table.FindMember(address, rows, error))
    {
        context.Complain(error);
        return kToolDataSource;
    }
    if (rows.empty())
    {
        context.Complain(FormatToolText(kNoMember, {PrintableAddress(address), table.Name()}));
        return kToolNotFound;
    }
    return kToolOk;
}

// Changes every row of the member in one transaction: all of them, or none.
int ChangeMember(CToolContext& context, const std::string& listFile, const std::string& address,
                 const std::optional<std::int32_t>& newStatus)
{
    // With newStatus the rows are updated, and without it they are deleted, so set and remove
    // share the lookup, the transaction and the messages.
    ListTable opened;
    if (const int code = OpenListTable(context, listFile, true, opened); code != kToolOk)
        return code;
    CMemberTable& table = *opened.table;
    std::vector<CMemberTable::Row> rows;
    if (const int code = FindMember(context, table, address, rows); code != kToolOk)
        return code;

    platform::COdbcDatabase& database = table.Database();
    std::string error;
    // From here on changed means that no step has failed yet. If the transaction does not begin,
    // the loop is skipped and the error is reported below.
    bool changed = database.BeginTransaction();
    if (!changed)
        error = database.LastError();
    // Each row is named by the address as the table holds it, not by the one typed on the command
    // line. The first failure ends the loop.
    for (std::size_t i = 0; changed && i < rows.size(); ++i)
        changed = newStatus ? table.UpdateStatus(rows[i].email, *newStatus, error)
                            : table.Delete(rows[i].email, error);
    if (!changed || !database.Commit())
    {
        // If changed is still true, it was the commit that failed, and its error has to be fetched
        // before Rollback can replace it. Otherwise error already holds the cause.
        if (changed)
            error = database.LastError();
        database.Rollback();
        context.Complain(FormatToolText(kNothingChanged, {error}));
        return kToolDataSource;
    }
    // Said only after the commit, so no message reports a change that was undone. The rows were
    // read before the change and still hold the old status, as in "status 1, was 0".
    for (const CMemberTable::Row& row : rows)
        context.Say(
            newStatus
                ? FormatToolText(kStatusSet, {PrintableAddress(row.email),
                                              std::to_string(*newStatus), StatusText(row.status)})
                : FormatToolText(kRemoved, {PrintableAddress(row.email), StatusText(row.status)}));
    return kToolOk;
}

int ListCounts(CToolContext& context, const std::string& listFile)
{
    ListTable opened;
    if (const int code = OpenListTable(context, listFile, true, opened); code != kToolOk)
        return code;
    std::vector<CMemberTable::StatusCount> counts;
    std::string error;
    if (!opened.table->CountByStatus(counts, error))
    {
        context.Complain(error);
        return kToolDataSource;
    }
    long total = 0;
    for (const CMemberTable::StatusCount& count : counts)
    {
        // Added before the check for a missing status, so the total includes those rows: 5 with
        // status 0, 2 with status 1 and 1 without give 8.
        total += count.count;
        if (!count.status)
        {
            context.Say(FormatToolText(kNullCountLine, {std::to_string(count.count)}));
            continue;
        }
        const std::int32_t status = *count.status;
        // Only 0 to 3 have a name in kStatusNames: 1 gives "status 1 (unsubscribed): 2", while 7
        // gives "status 7: 2".
        const std::string meaning =
            status >= 0 && static_cast<std::size_t>(status) < std::size(kStatusNames)
                ? std::string(" (") + kStatusNames[status] + ")"
                : std::string();
        context.Say(FormatToolText(kCountLine,
                                   {std::to_string(status), meaning, std::to_string(count.count)}));
    }
    context.Say(FormatToolText(kTotalLine, {std::to_string(total)}));
    return kToolOk;
}

// The options of all the members commands; one command line sets those of one command.
struct MembersOptions
{
    std::string listFile;
    std::string csvFile;
    std::string address;
    // The default serves export, whose --status may be left out; set requires the option, so this
    // text does not reach its ParseStatus.
    std::string status = "all";
    bool dryRun = false;
};

} // namespace

void AddMembersCommands(CLI::App& parent, ToolAction& action)
{
    // The options are shared because they are filled during parsing and read later: the callbacks
    // and the action each hold the pointer, which keeps the fields bound below alive after this
    // function returns.
    auto options = std::make_shared<MembersOptions>();
    // Holds options by reference, which is enough because it is called only within this function.
    const auto addListFile = [&options](CLI::App* command)
    {
        command
            ->add_option("LISTFILE", options->listFile,
                         "The list's file (its [DB] TABLE names the member table)")
            ->required();
    };
    // The inner lambda is what runs later, with the context; the callback only puts it into
    // action. As action is held by reference, the caller's object must outlive the parsing.
    const auto run =
        [&action, options](CLI::App* command,
                           std::function<int(CToolContext&, const MembersOptions&)> body)
    {
        command->callback(
            [&action, options, body] {
                action = [options, body](CToolContext& context) { return body(context, *options); };
            });
    };

    CLI::App* create = parent.add_subcommand(
        "create", "Create the list's member table with its index on VESK_EMAIL");
    addListFile(create);
    run(create, [](CToolContext& context, const MembersOptions& o)
        { return CreateTable(context, o.listFile); });

    CLI::App* import = parent.add_subcommand(
        "import", "Add the members of a CSV file (UTF-8, a header naming the columns); members "
                  "already in the table keep their status");
    addListFile(import);
    import->add_option("FILE", options->csvFile, "The CSV file, its first line naming the columns")
        ->required();
    import->add_flag("--dry-run", options->dryRun, "Check and count, but write nothing");
    run(import, [](CToolContext& context, const MembersOptions& o)
        { return ImportFile(context, o.listFile, o.csvFile, o.dryRun); });

    // The variable cannot be called export, which is a C++ keyword.
    CLI::App* exportCommand =
        parent.add_subcommand("export", "Write the members as CSV (UTF-8) to standard output");
    addListFile(exportCommand);
    exportCommand
        ->add_option("--status", options->status, "Only the members of this status (default: all)")
        ->type_name("N|all");
    run(exportCommand, [](CToolContext& context, const MembersOptions& o)
        { return ExportMembers(context, o.listFile, o.status); });

    CLI::App* set = parent.add_subcommand("set", "Set one member's status");
    addListFile(set);
    set->add_option("ADDRESS", options->address, "The member's address")->required();
    // Binds the same field as export's option, which works because one command line runs one of
    // the two.
    set->add_option("--status", options->status,
                    "The new status: 0 subscribed, 1 unsubscribed, 2 bounced, 3 complained")
        ->type_name("N")
        ->required();
    run(set,
        [](CToolContext& context, const MembersOptions& o)
        {
            std::int32_t status = 0;
            if (!ParseStatus(o.status, status))
            {
                context.Complain(FormatToolText(kNotStatus, {"", o.status}));
                // The cast gives both returns the type int, as a lambda without a stated return
                // type requires.
                return static_cast<int>(kToolUsage);
            }
            return ChangeMember(context, o.listFile, o.address, status);
        });

    CLI::App* remove = parent.add_subcommand("remove", "Remove one member from the table");
    addListFile(remove);
    remove->add_option("ADDRESS", options->address, "The member's address")->required();
    // std::nullopt is what makes ChangeMember delete the rows instead of setting a status.
    run(remove, [](CToolContext& context, const MembersOptions& o)
        { return ChangeMember(context, o.listFile, o.address, std::nullopt); });

    CLI::App* list = parent.add_subcommand("list", "Count the members by status, and in all");
    addListFile(list);
    run(list, [](CToolContext& context, const MembersOptions& o)
        { return ListCounts(context, o.listFile); });
}

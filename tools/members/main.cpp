// members: creates and fills a member table in any ODBC data source, for the demo, the tests
// and the benchmarks.
//
//   members create CONNECTION TABLE [--replace]
//   members load CONNECTION TABLE FILE.csv [--create] [--replace]
//   members list CONNECTION TABLE
//   members generate COUNT [DOMAIN]
//
// CONNECTION is an ODBC connection string such as "DRIVER=SQLite3;Database=/tmp/members.db".

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "members/MemberTable.h"
#include "platform/COdbcDatabase.h"
#include "platform/COdbcStatement.h"
#include "platform/Files.h"
#include "recipients/DataSourceText.h"
#include "recipients/SqlIdentifier.h"

namespace
{

constexpr char kUsage[] = "usage: members create CONNECTION TABLE [--replace]\n"
                          "       members load CONNECTION TABLE FILE.csv [--create] [--replace]\n"
                          "       members list CONNECTION TABLE\n"
                          "       members generate COUNT [DOMAIN]\n";
// Members' texts as listed; the table's text columns hold 255 characters.
constexpr std::size_t kListTextBytes = 1024;

int Fail(const std::string& text)
{
    std::fprintf(stderr, "members: %s\n", text.c_str());
    return 1;
}

bool HasOption(const std::vector<std::string>& args, const char* option)
{
    for (const std::string& arg : args)
        if (arg == option)
            return true;
    return false;
}

std::vector<std::string> Positional(const std::vector<std::string>& args)
{
    std::vector<std::string> positional;
    for (const std::string& arg : args)
        if (arg.rfind("--", 0) != 0)
            positional.push_back(arg);
    return positional;
}

bool Connect(platform::COdbcDatabase& database, const std::string& connection)
{
    if (database.Open(connection))
        return true;
    std::fprintf(stderr, "members: could not open %s: %s\n",
                 MaskConnectionSecrets(connection).c_str(), database.LastError().c_str());
    return false;
}

int List(platform::COdbcDatabase& database, const std::string& table)
{
    std::string quoted;
    if (!QuoteIdentifier(table, database.IdentifierQuote(), quoted))
        return Fail("invalid table name");
    platform::COdbcStatement select(database);
    if (!select.ExecuteDirect("SELECT VESK_EMAIL, VESK_STATUS, VESK_NAME, VESK_RCVD FROM " +
                              quoted))
        return Fail(select.LastError());
    select.BindTextColumn(1, kListTextBytes);
    select.BindIntegerColumn(2);
    select.BindTextColumn(3, kListTextBytes);
    select.BindIntegerColumn(4);
    while (select.Fetch() == platform::COdbcStatement::FetchResult::Row)
        std::printf("%s\t%d\t%s\t%d\n", select.TextColumn(1).c_str(), select.IntegerColumn(2),
                    select.TextColumn(3).c_str(), select.IntegerColumn(4));
    return 0;
}

int Generate(long count, const std::string& domain)
{
    std::printf("email,name,status\n");
    for (long i = 1; i <= count; ++i)
        std::printf("member%06ld@%s,Member %ld,0\n", i, domain.c_str(), i);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::vector<std::string> positional = Positional(args);
    if (positional.empty())
        return std::fputs(kUsage, stderr), 2;
    const std::string& command = positional[0];

    if (command == "generate" && positional.size() >= 2)
        return Generate(std::atol(positional[1].c_str()),
                        positional.size() >= 3 ? positional[2] : "example.org");

    const bool load = command == "load" && positional.size() == 4;
    if (!load && !((command == "create" || command == "list") && positional.size() == 3))
        return std::fputs(kUsage, stderr), 2;

    platform::COdbcDatabase database;
    if (!Connect(database, positional[1]))
        return 1;
    const std::string& table = positional[2];
    if (command == "list")
        return List(database, table);

    std::string error;
    if ((command == "create" || HasOption(args, "--create")) &&
        !CreateMemberTable(database, table, HasOption(args, "--replace"), error))
        return Fail(error);
    if (!load)
        return 0;

    std::string text;
    std::vector<MemberRow> rows;
    if (!platform::ReadWholeFile(positional[3], text))
        return Fail("could not read " + positional[3]);
    if (!ReadMembersCsv(text, rows, error) || !InsertMembers(database, table, rows, error))
        return Fail(error);
    std::printf("%zu members loaded into %s\n", rows.size(), table.c_str());
    return 0;
}

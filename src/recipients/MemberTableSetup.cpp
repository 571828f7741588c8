#include "recipients/MemberTableSetup.h"

#include "recipients/SqlIdentifier.h"

namespace
{

// The columns as the send run reads them: texts of up to 255 characters, integers.
constexpr char kColumnDefinitions[] =
    " (VESK_EMAIL VARCHAR(255) NOT NULL, VESK_STATUS INTEGER DEFAULT 0, "
    "VESK_NAME VARCHAR(255) DEFAULT '', VESK_DATE VARCHAR(255) DEFAULT '', "
    "VESK_RCVD INTEGER DEFAULT 0)";
// The index is named after its table, so that two lists' tables in one data source never
// share an index name.
constexpr char kIndexSuffix[] = "_VESK_EMAIL";

bool Failed(platform::COdbcDatabase& database, std::string& error)
{
    error = database.LastError();
    database.Rollback();
    return false;
}

} // namespace

bool QuoteTableName(platform::COdbcDatabase& database, const std::string& table,
                    std::string& quoted, std::string& error)
{
    if (QuoteIdentifier(table, database.IdentifierQuote(), quoted))
        return true;
    error = "Invalid table name for this data source: " + table;
    return false;
}

bool CreateMemberTable(platform::COdbcDatabase& database, const std::string& table, bool replace,
                       std::string& error)
{
    std::string quoted;
    std::string index;
    if (!QuoteTableName(database, table, quoted, error) ||
        !QuoteTableName(database, table + kIndexSuffix, index, error))
        return false;
    if (!database.BeginTransaction())
    {
        error = database.LastError();
        return false;
    }
    if (replace && !database.Execute("DROP TABLE IF EXISTS " + quoted))
        return Failed(database, error);
    if (!database.Execute("CREATE TABLE " + quoted + kColumnDefinitions) ||
        !database.Execute("CREATE INDEX " + index + " ON " + quoted + " (VESK_EMAIL)"))
        return Failed(database, error);
    if (!database.Commit())
    {
        error = database.LastError();
        return false;
    }
    return true;
}

bool InsertMembers(platform::COdbcDatabase& database, const std::string& table,
                   const std::vector<MemberRow>& rows, std::string& error)
{
    std::string quoted;
    if (!QuoteTableName(database, table, quoted, error))
        return false;
    if (!database.BeginTransaction())
    {
        error = database.LastError();
        return false;
    }
    CMemberInserter inserter(database, quoted);
    bool ok = true;
    for (std::size_t i = 0; ok && i < rows.size(); ++i)
        ok = inserter.Add(rows[i], error);
    if (!ok || !inserter.Flush(error))
    {
        database.Rollback();
        return false;
    }
    if (!database.Commit())
    {
        error = database.LastError();
        return false;
    }
    return true;
}

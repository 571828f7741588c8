#include "recipients/CountCommits.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace
{

// SQL_DBMS_NAME of psqlODBC.
constexpr char kPostgreSql[] = "postgresql";
// For this connection only: a commit returns once its WAL record is written to the server's
// memory, and the WAL writer flushes it within three times wal_writer_delay (PostgreSQL
// manual, "Asynchronous Commit"). A server crash can lose those commits; nothing can
// corrupt the table.
constexpr char kAsynchronousCommit[] = "SET synchronous_commit = off";

bool IsPostgreSql(std::string dbms)
{
    std::transform(dbms.begin(), dbms.end(), dbms.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return dbms.rfind(kPostgreSql, 0) == 0;
}

} // namespace

bool CommitCountsWithoutDiskWait(platform::COdbcDatabase& database)
{
    return database.IsOpen() && IsPostgreSql(database.DbmsName()) &&
           database.Execute(kAsynchronousCommit);
}

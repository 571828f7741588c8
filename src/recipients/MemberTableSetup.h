#pragma once

#include <string>
#include <vector>

#include "platform/COdbcDatabase.h"

#include "recipients/CMemberInserter.h"

// Making and filling member tables: what parlendo's members commands, the tests and the
// benchmarks build their tables with.

// Creates the member table with its five columns and an index on VESK_EMAIL (without it every
// look-up of the send run scans the table), both or neither. With replace, an existing table of
// that name is dropped first. False with the driver's reason in `error`.
bool CreateMemberTable(platform::COdbcDatabase& database, const std::string& table, bool replace,
                       std::string& error);

// Inserts the rows in one transaction, many rows per statement: all of them or, on failure,
// none.
bool InsertMembers(platform::COdbcDatabase& database, const std::string& table,
                   const std::vector<MemberRow>& rows, std::string& error);

// The table name as it enters a statement on this data source (SqlIdentifier). False with the
// reason in `error` for a name that cannot be made safe.
bool QuoteTableName(platform::COdbcDatabase& database, const std::string& table,
                    std::string& quoted, std::string& error);

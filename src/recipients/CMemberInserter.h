#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/COdbcDatabase.h"
#include "platform/COdbcStatement.h"

// One row of a member table, its five columns as the send run reads them.
struct MemberRow
{
    std::string email;         // VESK_EMAIL
    std::int32_t status = 0;   // VESK_STATUS
    std::string name;          // VESK_NAME
    std::string date;          // VESK_DATE
    std::int32_t received = 0; // VESK_RCVD
};

// Adds rows to a member table many at a time: rows are gathered and written by one INSERT per
// batch, so that a large list costs a fraction of the round trips of a statement per row. The
// caller holds the transaction (COdbcDatabase::BeginTransaction) and ends it; rows still
// gathered are written by Flush, which the caller calls before it commits.
class CMemberInserter
{
public:
    // Rows per INSERT: 5 parameters each stays below SQLite's oldest limit of 999 parameters
    // per statement and turns 100,000 rows into 1,000 round trips to a server.
    static constexpr std::size_t kRowsPerInsert = 100;

    CMemberInserter(platform::COdbcDatabase& database, std::string quotedTable);
    CMemberInserter(const CMemberInserter&) = delete;
    CMemberInserter& operator=(const CMemberInserter&) = delete;

    // Gathers the row and writes the batch once it is full. False, with the driver's reason in
    // `error`, when the batch was refused: none of its rows was written, the rows of earlier
    // batches were, and the caller rolls back.
    bool Add(MemberRow row, std::string& error);
    // Writes the rows gathered so far; the same result as Add.
    bool Flush(std::string& error);

    // Rows written so far.
    std::size_t Written() const { return m_nWritten; }

private:
    bool Write(platform::COdbcStatement& insert, std::string& error);

    platform::COdbcDatabase& m_database; // non-owning: the caller's connection
    std::string m_strQuotedTable;
    std::vector<MemberRow> m_rows;                           // gathered, not written yet
    std::unique_ptr<platform::COdbcStatement> m_pFullInsert; // prepared for kRowsPerInsert rows
    std::size_t m_nWritten = 0;
};

/*
 * Reads and changes the rows of one member table over ODBC. Open connects and quotes the table
 * name into m_strQuoted, which the SQL built here is made with, so it has to succeed before the
 * queries run. Rows are read through ReadRows, which binds a fixed column list and hands them to a
 * callback one at a time; the search for a member is a filter on top of it. The updates and the
 * delete each keep a prepared statement that is made at first use and run again with new
 * parameters; transactions around them are left to the caller.
 */
#include "parlendo/CMemberTable.h"

#include <utility>

#include "recipients/DataSourceText.h"
#include "recipients/MemberTableSetup.h"

#include "parlendo/MemberAddress.h"

using platform::COdbcStatement;

namespace
{

// The five columns and whether the status is NULL (which a bound integer reads as 0).
constexpr char kRowColumns[] = "VESK_EMAIL, VESK_STATUS, VESK_NAME, VESK_DATE, VESK_RCVD, "
                               "CASE WHEN VESK_STATUS IS NULL THEN 1 ELSE 0 END";
// Positions in kRowColumns, counted from 1 as ODBC does. Reordering that list means changing these
// numbers too.
constexpr unsigned short kEmailColumn = 1;
constexpr unsigned short kStatusColumn = 2;
constexpr unsigned short kNameColumn = 3;
constexpr unsigned short kDateColumn = 4;
constexpr unsigned short kReceivedColumn = 5;
constexpr unsigned short kStatusNullColumn = 6;
// The text columns hold at most 255 characters; psqlODBC hands them over in UTF-8, where one
// character takes up to four bytes.
constexpr std::size_t kTextColumnBytes = 255 * 4;
constexpr const char* kCannotOpen = "could not open the data source ";

COdbcStatement::FetchResult FetchRow(COdbcStatement& select, CMemberTable::Row& row)
{
    const COdbcStatement::FetchResult result = select.Fetch();
    if (result != COdbcStatement::FetchResult::Row)
        return result;
    row.email = select.TextColumn(kEmailColumn);
    // The same Row serves for the whole walk, so the status is emptied first: after a row with
    // status 3, a row with NULL would otherwise still carry the 3.
    row.status.reset();
    if (select.IntegerColumn(kStatusNullColumn) == 0)
        row.status = select.IntegerColumn(kStatusColumn);
    row.name = select.TextColumn(kNameColumn);
    row.date = select.TextColumn(kDateColumn);
    row.received = select.IntegerColumn(kReceivedColumn);
    return result;
}

// The columns and their types have to match what FetchRow reads. The first bind that fails ends
// the chain, and ReadRows then takes the error from the statement.
bool BindRow(COdbcStatement& select)
{
    return select.BindTextColumn(kEmailColumn, kTextColumnBytes) &&
           select.BindIntegerColumn(kStatusColumn) &&
           select.BindTextColumn(kNameColumn, kTextColumnBytes) &&
           select.BindTextColumn(kDateColumn, kTextColumnBytes) &&
           select.BindIntegerColumn(kReceivedColumn) && select.BindIntegerColumn(kStatusNullColumn);
}

} // namespace

CMemberTable::CMemberTable(std::string dbLink, std::string table)
    : m_strDbLink(std::move(dbLink)), m_strTable(std::move(table))
{
}

bool CMemberTable::Open(std::string& error)
{
    if (!m_database.Open(m_strDbLink))
    {
        error = kCannotOpen + MaskConnectionSecrets(m_strDbLink) + ": " + m_database.LastError();
        return false;
    }
    // Quoting takes the open connection, so it can only follow the connect. Until it has
    // succeeded, m_strQuoted is empty and any SQL made with it would name no table.
    return QuoteTableName(m_database, m_strTable, m_strQuoted, error);
}

// Tells the shapes apart by which query the database accepts. WHERE 1 = 0 matches no row, so a
// large table is not read. Missing means no more than that both queries failed.
CMemberTable::Shape CMemberTable::Look()
{
    COdbcStatement probe(m_database);
    if (probe.ExecuteDirect(
            "SELECT VESK_EMAIL, VESK_STATUS, VESK_NAME, VESK_DATE, VESK_RCVD FROM " + m_strQuoted +
            " WHERE 1 = 0"))
        return Shape::Members;
    // Reached only when the query naming the five columns failed. SELECT * names no column, so it
    // does not depend on which ones the table has.
    COdbcStatement any(m_database);
    return any.ExecuteDirect("SELECT * FROM " + m_strQuoted + " WHERE 1 = 0") ? Shape::OtherColumns
                                                                              : Shape::Missing;
}

bool CMemberTable::Create(std::string& error)
{
    return CreateMemberTable(m_database, m_strTable, false, error);
}

bool CMemberTable::ReadRows(const std::optional<std::int32_t>& status, bool ordered,
                            const std::function<bool(const Row&)>& each, std::string& error)
{
    COdbcStatement select(m_database);
    std::string sql = std::string("SELECT ") + kRowColumns + " FROM " + m_strQuoted;
    // This asks whether a status was given, not whether it is nonzero: status 0 filters for 0. An
    // empty status means no filter at all, not the rows whose status is NULL.
    if (status)
        sql += " WHERE VESK_STATUS = ?";
    if (ordered)
        sql += " ORDER BY VESK_EMAIL";
    // The order matters: the statement is prepared before its parameter and columns are bound, and
    // run last. The parameter is set only with a status, because the SQL has no marker without
    // one.
    if (!select.Prepare(sql) || (status && !select.SetIntegerParameter(1, *status)) ||
        !BindRow(select) || !select.Execute())
    {
        error = select.LastError();
        return false;
    }
    // One Row is refilled for every fetch, so a callback that wants to keep a row has to copy it.
    Row row;
    while (true)
    {
        switch (FetchRow(select, row))
        {
        case COdbcStatement::FetchResult::Row:
            // A walk stopped by the callback counts as success; the return value does not tell it
            // from one that reached the end.
            if (!each(row))
                return true;
            continue;
        case COdbcStatement::FetchResult::End:
            return true;
        case COdbcStatement::FetchResult::Error:
            // Rows handed out before the error are not taken back, so on false the caller may hold
            // part of the table.
            error = select.LastError();
            return false;
        }
    }
}

// Compares keys here rather than in SQL, since the table holds addresses and not their keys. Each
// call therefore reads the whole table, and the matches come out ordered by VESK_EMAIL.
bool CMemberTable::FindMember(const std::string& address, std::vector<Row>& rows,
                              std::string& error)
{
    rows.clear();
    const std::string key = MemberKey(address);
    return ReadRows(
        std::nullopt, true,
        [&](const Row& row)
        {
            if (MemberKey(row.email) == key)
                rows.push_back(row);
            // Goes on after a match, as later rows may hold other forms of the same address.
            return true;
        },
        error);
}

// The SQL counts only until the statement exists; after that it is ignored, so each statement
// member must be used with one fixed text.
bool CMemberTable::Prepared(std::unique_ptr<COdbcStatement>& statement, const std::string& sql,
                            std::string& error)
{
    if (statement)
        return true;
    auto prepared = std::make_unique<COdbcStatement>(m_database);
    if (!prepared->Prepare(sql))
    {
        error = prepared->LastError();
        return false;
    }
    // Stored only once prepared, so a failure leaves the member empty and the next call tries
    // again.
    statement = std::move(prepared);
    return true;
}

// `bound` is the result of setting the parameters, which the caller has done before this runs. If
// it is false the statement is not run with incomplete parameters.
bool CMemberTable::Executed(COdbcStatement& statement, bool bound, std::string& error)
{
    if (bound && statement.Execute())
        return true;
    error = statement.LastError();
    return false;
}

bool CMemberTable::UpdateName(const std::string& stored, const std::string& name,
                              std::string& error)
{
    // The && keeps the order: the statement is dereferenced only after Prepared has made sure it
    // exists. The parameters follow the markers, the new value first and the address second.
    return Prepared(m_pUpdateName,
                    "UPDATE " + m_strQuoted + " SET VESK_NAME = ? WHERE VESK_EMAIL = ?", error) &&
           Executed(*m_pUpdateName,
                    m_pUpdateName->SetTextParameter(1, name) &&
                        m_pUpdateName->SetTextParameter(2, stored),
                    error);
}

bool CMemberTable::UpdateStatus(const std::string& stored, std::int32_t status, std::string& error)
{
    return Prepared(m_pUpdateStatus,
                    "UPDATE " + m_strQuoted + " SET VESK_STATUS = ? WHERE VESK_EMAIL = ?", error) &&
           Executed(*m_pUpdateStatus,
                    m_pUpdateStatus->SetIntegerParameter(1, status) &&
                        m_pUpdateStatus->SetTextParameter(2, stored),
                    error);
}

// Check and change are one statement, so no other writer can get between them. With `from` 0 and a
// row that has become 1 meanwhile, the WHERE matches nothing, the row count is 0, and the call
// returns true with `changed` false.
bool CMemberTable::UpdateStatusFrom(const std::string& stored, std::int32_t from,
                                    std::int32_t status, bool& changed, std::string& error)
{
    changed = false;
    if (!Prepared(m_pUpdateStatusFrom,
                  "UPDATE " + m_strQuoted +
                      " SET VESK_STATUS = ? WHERE VESK_EMAIL = ? AND VESK_STATUS = ?",
                  error) ||
        !Executed(*m_pUpdateStatusFrom,
                  m_pUpdateStatusFrom->SetIntegerParameter(1, status) &&
                      m_pUpdateStatusFrom->SetTextParameter(2, stored) &&
                      m_pUpdateStatusFrom->SetIntegerParameter(3, from),
                  error))
        return false;
    // A driver that cannot count (-1) is taken at its word that the statement ran.
    changed = m_pUpdateStatusFrom->RowCount() != 0;
    return true;
}

bool CMemberTable::Delete(const std::string& stored, std::string& error)
{
    return Prepared(m_pDelete, "DELETE FROM " + m_strQuoted + " WHERE VESK_EMAIL = ?", error) &&
           Executed(*m_pDelete, m_pDelete->SetTextParameter(1, stored), error);
}

bool CMemberTable::CountByStatus(std::vector<StatusCount>& counts, std::string& error)
{
    counts.clear();
    // COUNT(VESK_STATUS) is 0 in the group of the NULL status only.
    COdbcStatement select(m_database);
    if (!select.ExecuteDirect("SELECT VESK_STATUS, COUNT(*), COUNT(VESK_STATUS) FROM " +
                              m_strQuoted + " GROUP BY VESK_STATUS ORDER BY VESK_STATUS") ||
        !select.BindIntegerColumn(1) || !select.BindIntegerColumn(2) ||
        !select.BindIntegerColumn(3))
    {
        error = select.LastError();
        return false;
    }
    while (true)
    {
        switch (select.Fetch())
        {
        case COdbcStatement::FetchResult::Row:
        {
            StatusCount count;
            // Three rows with a NULL status come as NULL, 3, 0, so the status stays empty and the
            // count is 3; three rows with status 0 come as 0, 3, 3 and keep their 0.
            if (select.IntegerColumn(3) > 0)
                count.status = select.IntegerColumn(1);
            count.count = select.IntegerColumn(2);
            counts.push_back(count);
            continue;
        }
        case COdbcStatement::FetchResult::End:
            return true;
        case COdbcStatement::FetchResult::Error:
            error = select.LastError();
            return false;
        }
    }
}

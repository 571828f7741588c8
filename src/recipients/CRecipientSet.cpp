#include "recipients/CRecipientSet.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "recipients/SqlIdentifier.h"

using platform::COdbcStatement;

namespace
{

// The five bound columns, in their binding order.
constexpr char kColumns[] = "VESK_EMAIL, VESK_STATUS, VESK_NAME, VESK_DATE, VESK_RCVD";
constexpr char kAddressColumn[] = "VESK_EMAIL";
// With the address column alone, the other columns are still read by the database for every
// row, though not handed over: a table that lacks one of them, or a row whose value cannot be
// computed (a view), fails the selection as it fails the look-ups of the members later. Each
// test holds for every value, NULL included, so it keeps every row.
constexpr char kOtherColumnsRead[] = "(VESK_STATUS IS NULL OR VESK_STATUS IS NOT NULL) AND "
                                     "(VESK_NAME IS NULL OR VESK_NAME IS NOT NULL) AND "
                                     "(VESK_DATE IS NULL OR VESK_DATE IS NOT NULL) AND "
                                     "(VESK_RCVD IS NULL OR VESK_RCVD IS NOT NULL)";
constexpr unsigned short kEmailColumn = 1;
constexpr unsigned short kStatusColumn = 2;
constexpr unsigned short kNameColumn = 3;
constexpr unsigned short kDateColumn = 4;
constexpr unsigned short kReceivedColumn = 5;
// The text columns hold at most 255 characters; psqlODBC hands them over in UTF-8, where
// one character takes up to four bytes.
constexpr std::size_t kTextColumnBytes = 255 * 4;
// Identifier columns named by the driver are short names.
constexpr std::size_t kRowKeyBytes = 1024;
// PostgreSQL gives an updated row a new ctid: when another session changes the member between
// the sub-select and the update, the update finds no row and is tried again on the row's
// current version. Three attempts cover all but a member updated in a tight loop elsewhere.
constexpr int kIncrementAttempts = 3;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The database's own identifier of a row, for the databases that have one that a sub-select
// can name: SQLite's rowid and PostgreSQL's ctid (the row version's physical place).
std::string PseudocolumnFor(const std::string& dbmsName)
{
    const std::string dbms = Lower(dbmsName);
    if (StartsWith(dbms, "sqlite"))
        return "rowid";
    if (StartsWith(dbms, "postgresql"))
        return "ctid";
    return {};
}

void BindRowColumns(COdbcStatement& statement)
{
    statement.BindTextColumn(kEmailColumn, kTextColumnBytes);
    statement.BindIntegerColumn(kStatusColumn);
    statement.BindTextColumn(kNameColumn, kTextColumnBytes);
    statement.BindTextColumn(kDateColumn, kTextColumnBytes);
    statement.BindIntegerColumn(kReceivedColumn);
}

} // namespace

CRecipientSet::CRecipientSet(platform::COdbcDatabase& database) : m_database(database) {}

CRecipientSet::~CRecipientSet()
{
    Close();
}

bool CRecipientSet::Fail(const std::string& reason)
{
    m_strLastError = reason;
    return false;
}

// The table name comes from a list file: it enters the statement as a quoted identifier.
bool CRecipientSet::QuoteTable(const std::string& table, std::string& quoted)
{
    if (!m_bQuoteKnown)
    {
        m_strQuote = m_database.IdentifierQuote();
        m_bQuoteKnown = true;
    }
    if (!QuoteIdentifier(table, m_strQuote, quoted))
        return Fail("Invalid table name for this data source: " + table);
    return true;
}

bool CRecipientSet::OpenTable(const std::string& table)
{
    return OpenSelection(table, false);
}

bool CRecipientSet::OpenAddresses(const std::string& table)
{
    return OpenSelection(table, true);
}

bool CRecipientSet::OpenSelection(const std::string& table, bool addressOnly)
{
    Close();
    std::string quoted;
    if (!QuoteTable(table, quoted))
        return false;
    std::string sql =
        std::string("SELECT ") + (addressOnly ? kAddressColumn : kColumns) + " FROM " + quoted;
    std::string where = m_strFilter;
    if (addressOnly)
        where = where.empty() ? std::string(kOtherColumnsRead)
                              : "(" + where + ") AND " + kOtherColumnsRead;
    if (!where.empty())
        sql += " WHERE " + where;

    // Forward only, the statement's default: the drivers here build a scrollable cursor by
    // loading the whole selection into the client, and the run only ever reads on.
    auto selection = std::make_unique<COdbcStatement>(m_database);
    if (!selection->Prepare(sql))
        return Fail(selection->LastError());
    if (addressOnly)
        selection->BindTextColumn(kEmailColumn, kTextColumnBytes);
    else
        BindRowColumns(*selection);
    m_pSelection = std::move(selection);
    m_bAddressOnly = addressOnly;
    m_strTable = table;
    if (!RunSelection())
    {
        Close();
        return false;
    }
    return true;
}

bool CRecipientSet::RunSelection()
{
    m_nRowsFetched = 0;
    m_bBOF = m_bEOF = true;
    ClearRow();
    m_pSelection->CloseCursor();
    if (!m_pSelection->Execute())
        return Fail(m_pSelection->LastError());
    switch (m_pSelection->Fetch())
    {
    case COdbcStatement::FetchResult::Row:
        TakeRow(*m_pSelection, m_bAddressOnly);
        m_nRowsFetched = 1;
        m_bBOF = m_bEOF = false;
        return true;
    case COdbcStatement::FetchResult::End:
        return true;
    case COdbcStatement::FetchResult::Error:
        break;
    }
    return Fail(m_pSelection->LastError());
}

// Counting: the SQLite3 ODBC driver, psqlODBC and MariaDB Connector/ODBC all offer absolute
// positioning only on a static cursor that first loads the whole selection into the client
// (about 120 ms and 25 MB for 100,000 rows), while COUNT(*) over the same condition is
// answered by the database (about 6 ms). So every driver counts with COUNT(*); a driver that
// refuses it is counted by one forward-only walk over the selection.
long CRecipientSet::CountRecords()
{
    if (!IsOpen())
        return 0;
    std::string quoted;
    if (!QuoteTable(m_strTable, quoted))
        return 0;
    std::string where = m_strFilter.empty() ? std::string() : " WHERE " + m_strFilter;

    COdbcStatement count(m_database);
    if (count.ExecuteDirect("SELECT COUNT(*) FROM " + quoted + where) &&
        count.BindIntegerColumn(1) && count.Fetch() == COdbcStatement::FetchResult::Row)
        return count.IntegerColumn(1);

    COdbcStatement walk(m_database);
    if (!walk.ExecuteDirect("SELECT VESK_EMAIL FROM " + quoted + where))
    {
        m_strLastError = walk.LastError();
        return 0;
    }
    long rows = 0;
    while (walk.Fetch() == COdbcStatement::FetchResult::Row)
        ++rows;
    return rows;
}

bool CRecipientSet::MoveFirst()
{
    if (!IsOpen())
        return false;
    if (m_nRowsFetched == 1 && !m_bEOF)
        return true; // still on the first row: no need to run the selection again
    return RunSelection() && !m_bEOF;
}

bool CRecipientSet::MoveNext()
{
    if (!IsOpen() || m_bEOF)
        return false;
    switch (m_pSelection->Fetch())
    {
    case COdbcStatement::FetchResult::Row:
        TakeRow(*m_pSelection, m_bAddressOnly);
        ++m_nRowsFetched;
        return true;
    case COdbcStatement::FetchResult::End:
        m_bEOF = true;
        return false;
    case COdbcStatement::FetchResult::Error:
        break;
    }
    m_bEOF = true;
    return Fail(m_pSelection->LastError());
}

void CRecipientSet::Close()
{
    m_pSelection.reset();
    m_bAddressOnly = false;
    m_strTable.clear();
    m_nRowsFetched = 0;
    m_bBOF = m_bEOF = true;
}

void CRecipientSet::TakeRow(const COdbcStatement& statement, bool addressOnly)
{
    m_strEmail = statement.TextColumn(kEmailColumn);
    if (addressOnly)
        return;
    m_nStatus = statement.IntegerColumn(kStatusColumn);
    m_strName = statement.TextColumn(kNameColumn);
    m_strDate = statement.TextColumn(kDateColumn);
    m_nReceived = statement.IntegerColumn(kReceivedColumn);
}

void CRecipientSet::ClearRow()
{
    m_strEmail.clear();
    m_nStatus = 0;
    m_strName.clear();
    m_strDate.clear();
    m_nReceived = 0;
}

bool CRecipientSet::PrepareLookup(const std::string& table)
{
    if (m_pLookup && m_strLookupTable == table)
        return true;
    m_pLookup.reset();
    std::string quoted;
    if (!QuoteTable(table, quoted))
        return false;
    auto lookup = std::make_unique<COdbcStatement>(m_database);
    if (!lookup->Prepare(std::string("SELECT ") + kColumns + " FROM " + quoted +
                         " WHERE VESK_EMAIL = ?"))
        return Fail(lookup->LastError());
    BindRowColumns(*lookup);
    m_pLookup = std::move(lookup);
    m_strLookupTable = table;
    return true;
}

bool CRecipientSet::FindMember(const std::string& table, const std::string& address,
                               std::string& name)
{
    name.clear();
    if (!PrepareLookup(table))
        return false;
    if (!m_pLookup->SetTextParameter(1, address) || !m_pLookup->Execute())
    {
        m_strLastError = m_pLookup->LastError();
        m_pLookup->CloseCursor();
        return false;
    }
    const COdbcStatement::FetchResult result = m_pLookup->Fetch();
    if (result == COdbcStatement::FetchResult::Row)
    {
        TakeRow(*m_pLookup);
        name = m_strName;
    }
    else if (result == COdbcStatement::FetchResult::Error)
        m_strLastError = m_pLookup->LastError();
    m_pLookup->CloseCursor();
    return result == COdbcStatement::FetchResult::Row;
}

void CRecipientSet::ChooseRowIdentity(const std::string& table)
{
    m_strKeyColumn.clear();
    if (!PseudocolumnFor(m_database.DbmsName()).empty())
    {
        m_identity = RowIdentity::Pseudocolumn;
        return;
    }
    std::vector<std::string> key;
    if (m_database.BestRowIdentifier(table, key) && key.size() == 1 &&
        QuoteTable(key.front(), m_strKeyColumn))
    {
        m_identity = RowIdentity::KeyColumn;
        return;
    }
    m_identity = RowIdentity::UniqueAddress;
}

bool CRecipientSet::PrepareIncrement(const std::string& table)
{
    if (m_pIncrement && m_strIncrementTable == table)
        return true;
    m_pIncrement.reset();
    m_pRowKey.reset();
    m_pAddressRows.reset();
    std::string quoted;
    if (!QuoteTable(table, quoted))
        return false;
    ChooseRowIdentity(table);

    // The new value is computed by the database from the value it holds at that moment.
    const std::string update =
        "UPDATE " + quoted + " SET VESK_RCVD = COALESCE(VESK_RCVD, 0) + 1 WHERE ";
    const std::string byAddress = " FROM " + quoted + " WHERE VESK_EMAIL = ?";
    auto increment = std::make_unique<COdbcStatement>(m_database);
    bool prepared = false;
    switch (m_identity)
    {
    case RowIdentity::Pseudocolumn:
    {
        const std::string id = PseudocolumnFor(m_database.DbmsName());
        prepared = increment->Prepare(update + id + " = (SELECT " + id + byAddress + " LIMIT 1)");
        break;
    }
    case RowIdentity::KeyColumn:
        m_pRowKey = std::make_unique<COdbcStatement>(m_database);
        prepared = m_pRowKey->Prepare("SELECT " + m_strKeyColumn + byAddress) &&
                   m_pRowKey->BindTextColumn(1, kRowKeyBytes) &&
                   increment->Prepare(update + m_strKeyColumn + " = ?");
        break;
    case RowIdentity::UniqueAddress:
    case RowIdentity::Unknown:
        m_pAddressRows = std::make_unique<COdbcStatement>(m_database);
        prepared = m_pAddressRows->Prepare("SELECT COUNT(*)" + byAddress) &&
                   m_pAddressRows->BindIntegerColumn(1) &&
                   increment->Prepare(update + "VESK_EMAIL = ?");
        break;
    }
    if (!prepared)
    {
        m_strLastError = !increment->LastError().empty() ? increment->LastError()
                         : m_pRowKey                     ? m_pRowKey->LastError()
                         : m_pAddressRows                ? m_pAddressRows->LastError()
                                                         : std::string("Statement refused");
        m_pRowKey.reset();
        m_pAddressRows.reset();
        return false;
    }
    m_pIncrement = std::move(increment);
    m_strIncrementTable = table;
    return true;
}

bool CRecipientSet::IncrementOnce(const std::string& address, bool& changed)
{
    changed = false;
    if (m_identity == RowIdentity::KeyColumn)
    {
        // The key is read as text and handed back as a parameter of the update.
        const bool read = m_pRowKey->SetTextParameter(1, address) && m_pRowKey->Execute();
        const bool found = read && m_pRowKey->Fetch() == COdbcStatement::FetchResult::Row;
        const std::string key = found ? m_pRowKey->TextColumn(1) : std::string();
        m_pRowKey->CloseCursor();
        if (!read)
            return Fail(m_pRowKey->LastError());
        if (!found)
            return true;
        if (!m_pIncrement->SetTextParameter(1, key))
            return Fail(m_pIncrement->LastError());
    }
    else if (m_identity == RowIdentity::UniqueAddress)
    {
        const bool read = m_pAddressRows->SetTextParameter(1, address) && m_pAddressRows->Execute();
        const bool counted = read && m_pAddressRows->Fetch() == COdbcStatement::FetchResult::Row;
        const std::int32_t rows = counted ? m_pAddressRows->IntegerColumn(1) : 0;
        m_pAddressRows->CloseCursor();
        if (!counted)
            return Fail(m_pAddressRows->LastError());
        if (rows != 1)
            return rows == 0 || Fail("Several members share the address and the table has no "
                                     "row identifier: received count left unchanged");
        if (!m_pIncrement->SetTextParameter(1, address))
            return Fail(m_pIncrement->LastError());
    }
    else if (!m_pIncrement->SetTextParameter(1, address))
        return Fail(m_pIncrement->LastError());

    if (!m_pIncrement->Execute())
        return Fail(m_pIncrement->LastError());
    changed = m_pIncrement->RowCount() > 0;
    m_pIncrement->CloseCursor();
    return true;
}

bool CRecipientSet::IncrementReceived(const std::string& table, const std::string& address)
{
    if (!PrepareIncrement(table))
        return false;
    for (int attempt = 0; attempt < kIncrementAttempts; ++attempt)
    {
        bool changed = false;
        if (!IncrementOnce(address, changed))
            return false;
        if (changed)
            return true;
    }
    return Fail("No member row with this address was changed");
}

#include "recipients/CRecipientSet.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

#include "base/TextPieces.h"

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
// A page of the pending selection. The drivers here hand a selection over only once they hold
// all of its rows (the SQLite ODBC driver unless the connection string says StepAPI=1,
// psqlODBC unless it says UseDeclareFetch=1): some 60 to 100 bytes a member, 100 MB for a
// million. A page of a thousand addresses is about 100 KB, and a million members take a
// thousand pages, each a fraction of a millisecond.
constexpr long kPageRows = 1000;
constexpr const char* kNoRowids = "The selection has no row identifiers to read it in pages";
// The cursor of the pending selection on PostgreSQL, for this connection only.
constexpr char kCursorName[] = "vesk_pending";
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

// "?, ?, ..., ?": the placeholders of `count` addresses.
std::string Placeholders(std::size_t count)
{
    std::string list;
    for (std::size_t i = 0; i < count; ++i)
        list += i == 0 ? "?" : ", ?";
    return list;
}

// The batch size a statement is prepared for: the next power of two, so that a handful of
// statements serve every batch; the rest of its places repeat the batch's last address.
std::size_t BatchSize(std::size_t count)
{
    std::size_t size = 1;
    while (size < count)
        size *= 2;
    return size;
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
    std::string where = m_strFilter;
    if (addressOnly)
        where = where.empty() ? std::string(kOtherColumnsRead)
                              : "(" + where + ") AND " + kOtherColumnsRead;
    m_bAddressOnly = addressOnly;
    m_strTable = table;

    // The addresses of a long list come in pages where the database can give them so. A
    // selection that cannot be paged (a view has no row identifiers of its own) is read whole.
    const std::string dbms = Lower(m_database.DbmsName());
    m_paging = !addressOnly                     ? Paging::Whole
               : StartsWith(dbms, "sqlite")     ? Paging::RowidRanges
               : StartsWith(dbms, "postgresql") ? Paging::ServerCursor
                                                : Paging::Whole;
    if (m_paging != Paging::Whole)
    {
        if (PrepareSelection(quoted, where) && RunSelection())
            return true;
        m_pSelection.reset();
        EndCursorTransaction();
        m_paging = Paging::Whole;
        m_strLastError.clear();
    }
    if (!PrepareSelection(quoted, where) || !RunSelection())
    {
        const std::string reason = m_strLastError;
        Close();
        m_strLastError = reason;
        return false;
    }
    return true;
}

bool CRecipientSet::PrepareSelection(const std::string& quoted, const std::string& where)
{
    const std::string columns = m_bAddressOnly ? kAddressColumn : kColumns;
    const std::string condition = where.empty() ? std::string() : " WHERE " + where;
    std::string sql = "SELECT " + columns + " FROM " + quoted + condition;
    if (m_paging == Paging::RowidRanges)
    {
        // A view answers rowid with NULL, which no range holds: its rows would all be left out.
        // Such a selection (and one without rowid) is read whole instead.
        COdbcStatement probe(m_database);
        if (!probe.ExecuteDirect("SELECT rowid FROM " + quoted + " LIMIT 1") ||
            !probe.BindBigIntColumn(1))
            return Fail(probe.LastError());
        const COdbcStatement::FetchResult first = probe.Fetch();
        if (first == COdbcStatement::FetchResult::Error ||
            (first == COdbcStatement::FetchResult::Row && probe.IsNullColumn(1)))
            return Fail(kNoRowids);
    }
    if (m_paging == Paging::RowidRanges)
        sql = "SELECT " + columns + ", rowid FROM " + quoted + " WHERE " +
              (where.empty() ? std::string() : "(" + where + ") AND ") +
              "rowid >= ? ORDER BY rowid LIMIT " + std::to_string(kPageRows);
    else if (m_paging == Paging::ServerCursor)
    {
        m_strDeclare = std::string("DECLARE ") + kCursorName + " NO SCROLL CURSOR FOR " + sql;
        sql = "FETCH FORWARD " + std::to_string(kPageRows) + " FROM " + kCursorName;
    }

    // Forward only, the statement's default: the drivers here build a scrollable cursor by
    // loading the whole selection into the client, and the run only ever reads on.
    auto selection = std::make_unique<COdbcStatement>(m_database);
    if (!selection->Prepare(sql))
        return Fail(selection->LastError());
    if (m_bAddressOnly)
        selection->BindTextColumn(kEmailColumn, kTextColumnBytes);
    else
        BindRowColumns(*selection);
    if (m_paging == Paging::RowidRanges)
        selection->BindBigIntColumn(kEmailColumn + 1);
    m_pSelection = std::move(selection);
    return true;
}

bool CRecipientSet::RunSelection()
{
    m_nRowsFetched = 0;
    m_bBOF = m_bEOF = true;
    ClearRow();
    m_pSelection->CloseCursor();
    m_nNextRowid = std::numeric_limits<std::int64_t>::min();
    m_bLastPage = false;
    if (m_paging == Paging::ServerCursor)
    {
        // The cursor lives in a transaction of its own, declared anew for every run.
        EndCursorTransaction();
        if (!m_database.BeginTransaction())
            return Fail(m_database.LastError());
        m_bInCursorTransaction = true;
        COdbcStatement declare(m_database);
        if (!declare.ExecuteDirect(m_strDeclare))
            return Fail(declare.LastError());
    }
    if (!RunPage())
        return false;
    switch (NextRow())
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
    return false;
}

bool CRecipientSet::RunPage()
{
    m_nPageRows = 0;
    m_pSelection->CloseCursor();
    if (m_paging == Paging::RowidRanges && !m_pSelection->SetBigIntParameter(1, m_nNextRowid))
        return Fail(m_pSelection->LastError());
    if (!m_pSelection->Execute())
        return Fail(m_pSelection->LastError());
    return true;
}

COdbcStatement::FetchResult CRecipientSet::NextRow()
{
    for (;;)
    {
        const COdbcStatement::FetchResult result = m_pSelection->Fetch();
        if (result == COdbcStatement::FetchResult::Error)
        {
            Fail(m_pSelection->LastError());
            return result;
        }
        if (result == COdbcStatement::FetchResult::Row)
        {
            ++m_nPageRows;
            if (m_paging != Paging::RowidRanges)
                return result;
            // A row without an identifier would end the pages: the selection cannot be paged.
            const unsigned short rowid = kEmailColumn + 1;
            if (m_pSelection->IsNullColumn(rowid))
            {
                Fail(kNoRowids);
                return COdbcStatement::FetchResult::Error;
            }
            const std::int64_t id = m_pSelection->BigIntColumn(rowid);
            m_bLastPage = id == std::numeric_limits<std::int64_t>::max();
            m_nNextRowid = m_bLastPage ? id : id + 1;
            return result;
        }
        // The end of a page: a full one may have more rows behind it.
        if (m_paging == Paging::Whole || m_nPageRows < kPageRows || m_bLastPage)
            return result;
        if (!RunPage())
            return COdbcStatement::FetchResult::Error;
    }
}

void CRecipientSet::EndCursorTransaction()
{
    if (!m_bInCursorTransaction)
        return;
    m_bInCursorTransaction = false;
    // The transaction only read: ending it without a commit also ends one that an error
    // has aborted.
    m_database.Rollback();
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
    switch (NextRow())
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
    return false;
}

void CRecipientSet::Close()
{
    m_pSelection.reset();
    EndCursorTransaction();
    m_paging = Paging::Whole;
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
    if (m_identity != RowIdentity::Unknown && m_strIdentityTable == table)
        return;
    m_strIdentityTable = table;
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

bool CRecipientSet::IncrementWithAttempts(const std::string& address, bool& changed)
{
    changed = false;
    for (int attempt = 0; attempt < kIncrementAttempts && !changed; ++attempt)
        if (!IncrementOnce(address, changed))
            return false;
    return true;
}

bool CRecipientSet::IncrementReceived(const std::string& table, const std::string& address)
{
    bool changed = false;
    if (!PrepareIncrement(table) || !IncrementWithAttempts(address, changed))
        return false;
    return changed || Fail("No member row with this address was changed");
}

// ---------------------------------------------------------------------------------------------
// Batches

COdbcStatement* CRecipientSet::BatchStatement(const std::string& table, BatchKind kind,
                                              std::size_t count)
{
    if (m_strBatchTable != table)
    {
        m_lookupBatches.clear();
        m_countBatches.clear();
        m_strBatchTable = table;
    }
    const std::size_t size = BatchSize(count);
    BatchStatements& statements = kind == BatchKind::Lookup ? m_lookupBatches : m_countBatches;
    auto& slot = statements[size];
    if (slot)
        return slot.get();

    std::string quoted;
    if (!QuoteTable(table, quoted))
        return nullptr;
    ChooseRowIdentity(table);
    // The first row of each address, as the database holds them: the one with the lowest row
    // identifier, named by the look-up and by the count alike.
    const std::string addresses = "VESK_EMAIL IN (" + Placeholders(size) + ")";
    const std::string id = PseudocolumnFor(m_database.DbmsName());
    const std::string firstRows = id + " IN (SELECT MIN(" + id + ") FROM " + quoted + " WHERE " +
                                  addresses + " GROUP BY VESK_EMAIL)";
    const bool byRowid = m_identity == RowIdentity::Pseudocolumn;
    std::string sql;
    if (kind == BatchKind::Lookup)
        sql = std::string("SELECT ") + kColumns + " FROM " + quoted + " WHERE " +
              (byRowid ? firstRows : addresses);
    else if (byRowid)
        sql = "UPDATE " + quoted + " SET VESK_RCVD = COALESCE(VESK_RCVD, 0) + ? WHERE " + firstRows;
    else
    {
        Fail("No row identifier for a batched count");
        return nullptr;
    }
    auto statement = std::make_unique<COdbcStatement>(m_database);
    if (!statement->Prepare(sql))
    {
        Fail(statement->LastError());
        statements.erase(size);
        return nullptr;
    }
    if (kind == BatchKind::Lookup)
        BindRowColumns(*statement);
    slot = std::move(statement);
    return slot.get();
}

bool CRecipientSet::FindMembers(const std::string& table, const std::vector<std::string>& addresses,
                                std::vector<MemberFound>& found)
{
    found.assign(addresses.size(), {});
    if (addresses.empty())
        return true;
    if (addresses.size() > kMaxBatch)
        return Fail("Too many addresses for one look-up");
    COdbcStatement* lookup = BatchStatement(table, BatchKind::Lookup, addresses.size());
    if (lookup == nullptr)
        return false;
    const std::size_t size = BatchSize(addresses.size());
    for (std::size_t i = 0; i < size; ++i)
        if (!lookup->SetTextParameter(static_cast<unsigned short>(i + 1),
                                      addresses[std::min(i, addresses.size() - 1)]))
            return Fail(lookup->LastError());
    if (!lookup->Execute())
    {
        const std::string reason = lookup->LastError();
        lookup->CloseCursor();
        return Fail(reason);
    }

    // The addresses in their order of comparison, so that every row finds its own at once.
    std::vector<std::size_t> byAddress(addresses.size());
    for (std::size_t i = 0; i < byAddress.size(); ++i)
        byAddress[i] = i;
    std::sort(byAddress.begin(), byAddress.end(),
              [&](std::size_t a, std::size_t b) { return addresses[a] < addresses[b]; });
    const auto take = [&](const std::string& email)
    {
        const auto first = std::lower_bound(byAddress.begin(), byAddress.end(), email,
                                            [&](std::size_t i, const std::string& value)
                                            { return addresses[i] < value; });
        bool matched = false;
        for (auto i = first; i != byAddress.end() && addresses[*i] == email; ++i)
        {
            matched = true;
            // Several rows of one address outside SQLite and PostgreSQL: the first one counts.
            if (found[*i].found)
                continue;
            found[*i].found = true;
            found[*i].name = lookup->TextColumn(kNameColumn);
            found[*i].status = lookup->IntegerColumn(kStatusColumn);
        }
        return matched;
    };

    bool unmatchedRows = false;
    COdbcStatement::FetchResult result;
    while ((result = lookup->Fetch()) == COdbcStatement::FetchResult::Row)
    {
        // A padded text column gives its address back with trailing blanks.
        const std::string email = lookup->TextColumn(kEmailColumn);
        if (!take(email) && !take(std::string(base::TrimRight(email))))
            unmatchedRows = true;
    }
    const std::string reason = lookup->LastError();
    lookup->CloseCursor();
    if (result == COdbcStatement::FetchResult::Error)
        return Fail(reason);

    // A row that names none of the addresses as they were asked for: the database compares
    // them in a way of its own (without regard to case, say). Those not found are asked for one
    // by one, as the database compares them.
    if (unmatchedRows)
        for (std::size_t i = 0; i < addresses.size(); ++i)
            if (!found[i].found && FindMember(table, addresses[i], found[i].name))
            {
                found[i].found = true;
                found[i].status = m_nStatus;
            }
    return true;
}

bool CRecipientSet::AddReceived(const std::string& table,
                                const std::vector<std::pair<std::string, int>>& counts,
                                std::size_t& changed)
{
    changed = 0;
    // Each address once, with the sum of its deliveries; grouped by that sum.
    std::map<std::string, int> sums;
    for (const auto& [address, times] : counts)
        if (times > 0)
            sums[address] += times;
    std::map<int, std::vector<std::string>> byCount;
    for (auto& [address, times] : sums)
        byCount[times].push_back(address);
    if (byCount.empty())
        return true;
    if (!PrepareIncrement(table))
        return false;

    if (m_identity == RowIdentity::Pseudocolumn)
    {
        bool whole = false;
        if (!AddReceivedInBatches(byCount, changed, whole))
            return false;
        if (whole)
            return true;
        // A member's row was gone or had moved (another session changed it) by the time its
        // count came: the batches are taken back and the members counted one by one, each
        // with its own outcome.
        changed = 0;
    }
    return AddReceivedOneByOne(byCount, changed);
}

bool CRecipientSet::AddReceivedInBatches(const std::map<int, std::vector<std::string>>& byCount,
                                         std::size_t& changed, bool& whole)
{
    whole = true;
    if (!m_database.BeginTransaction())
        return Fail(m_database.LastError());
    for (const auto& [times, addresses] : byCount)
        for (std::size_t from = 0; from < addresses.size(); from += kMaxBatch)
        {
            const std::size_t count = std::min(kMaxBatch, addresses.size() - from);
            COdbcStatement* update = BatchStatement(m_strIncrementTable, BatchKind::Count, count);
            bool done = update != nullptr && update->SetIntegerParameter(1, times);
            const std::size_t size = BatchSize(count);
            for (std::size_t i = 0; done && i < size; ++i)
                done = update->SetTextParameter(static_cast<unsigned short>(i + 2),
                                                addresses[from + std::min(i, count - 1)]);
            done = done && update->Execute();
            const std::int64_t rows = done ? update->RowCount() : 0;
            if (update != nullptr)
            {
                if (!done)
                    m_strLastError = update->LastError();
                update->CloseCursor();
            }
            if (!done)
            {
                const std::string reason = m_strLastError;
                m_database.Rollback();
                return Fail(reason);
            }
            changed += static_cast<std::size_t>(std::max<std::int64_t>(rows, 0));
            whole = whole && rows == static_cast<std::int64_t>(count);
        }
    if (!whole)
        return m_database.Rollback() || Fail(m_database.LastError());
    if (!m_database.Commit())
    {
        const std::string reason = m_database.LastError();
        m_database.Rollback();
        return Fail(reason);
    }
    return true;
}

bool CRecipientSet::AddReceivedOneByOne(const std::map<int, std::vector<std::string>>& byCount,
                                        std::size_t& changed)
{
    if (!m_database.BeginTransaction())
        return Fail(m_database.LastError());
    for (const auto& [times, addresses] : byCount)
        for (const std::string& address : addresses)
        {
            bool grew = false;
            for (int i = 0; i < times; ++i)
            {
                bool once = false;
                if (!IncrementWithAttempts(address, once))
                {
                    const std::string reason = m_strLastError;
                    m_database.Rollback();
                    changed = 0;
                    return Fail(reason);
                }
                grew = grew || once;
            }
            changed += grew ? 1 : 0;
        }
    if (!m_database.Commit())
    {
        const std::string reason = m_database.LastError();
        m_database.Rollback();
        changed = 0;
        return Fail(reason);
    }
    return true;
}

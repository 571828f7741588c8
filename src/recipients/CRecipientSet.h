#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/COdbcDatabase.h"
#include "platform/COdbcStatement.h"

// The selection of pending members that the recipient status file is built from.
inline constexpr char kPendingMemberFilter[] = "VESK_STATUS=0";

// The recordset over a list's member table, on a data-source connection that the send run
// opens for one pass. A selection is read forward only: OpenTable runs it and stands on its
// first row, MoveNext walks on, MoveFirst runs it again when it has moved. The look-up and
// the received count use statements of their own, prepared once per table, so that they cost
// one execution per recipient, or per batch of recipients. The program only ever reads the
// table and adds to VESK_RCVD.
class CRecipientSet
{
public:
    // The most addresses that one batched statement takes (FindMembers, AddReceived): one
    // statement for 64 members costs about as much as two for one each.
    static constexpr std::size_t kMaxBatch = 64;

    explicit CRecipientSet(platform::COdbcDatabase& database);
    ~CRecipientSet();
    CRecipientSet(const CRecipientSet&) = delete;
    CRecipientSet& operator=(const CRecipientSet&) = delete;

    // The condition of the selections that OpenTable runs, e.g. kPendingMemberFilter. It is
    // statement text: only the program's own fixed conditions go here, never outside input.
    void SetFilter(const std::string& filter) { m_strFilter = filter; }
    const std::string& Filter() const { return m_strFilter; }

    // Runs the selection of the five columns on the table with the current filter and stands
    // on its first row. False (with LastError) when the table cannot be selected from.
    bool OpenTable(const std::string& table);
    // The same selection with the address column alone: the other bound values stay empty.
    // What the status file is built from, fetched at a fraction of the five columns' cost.
    // The database still reads the other columns of every row, so a missing column or a row
    // that cannot be read fails it as it fails OpenTable. On SQLite and PostgreSQL it is read
    // in pages of rows, so that the driver never holds the whole selection: in the order of
    // SQLite's row identifiers, or through a cursor of PostgreSQL's own, inside a
    // transaction of its own that the close ends (one such selection at a time on a
    // connection, and nothing else run on it meanwhile but counts and look-ups).
    bool OpenAddresses(const std::string& table);
    // The number of rows of the open selection, without moving it; 0 when not open.
    long CountRecords();

    bool MoveFirst();
    bool MoveNext();
    // True on an empty selection right after opening (or when nothing is open).
    bool IsBOF() const { return m_bBOF; }
    // True once the selection has moved past its last row (or is empty).
    bool IsEOF() const { return m_bEOF; }
    bool IsOpen() const { return m_pSelection != nullptr; }
    void Close();

    // Looks the address up (compared exactly as the driver compares text). True with the
    // first matching row's VESK_NAME, which may be empty; false when absent or on error.
    bool FindMember(const std::string& table, const std::string& address, std::string& name);
    // Adds one to VESK_RCVD of exactly one row holding the address, the first one, in the
    // database itself so that no concurrent change is lost. False when no row changed.
    bool IncrementReceived(const std::string& table, const std::string& address);

    // What a batched look-up found of one address.
    struct MemberFound
    {
        bool found = false;
        std::string name;        // VESK_NAME of its first row, which may be empty
        std::int32_t status = 0; // VESK_STATUS of that row
    };
    // Looks up at most kMaxBatch addresses with one statement, each as FindMember does: the
    // same first row when several share an address (the first the database holds, on SQLite
    // and PostgreSQL), the same comparison. `found` gets one entry per address, in their
    // order. False on a database error, and nothing is known then of any of them.
    bool FindMembers(const std::string& table, const std::vector<std::string>& addresses,
                     std::vector<MemberFound>& found);
    // Adds to VESK_RCVD of each address's first row (the row FindMembers names) the times it
    // was delivered, all in one transaction: one statement per kMaxBatch addresses of the
    // same count. `changed` gets the number of addresses whose row grew. False on a database
    // error, and then nothing changed.
    bool AddReceived(const std::string& table,
                     const std::vector<std::pair<std::string, int>>& counts, std::size_t& changed);

    const std::string& LastError() const { return m_strLastError; }

    // The current row's bound values; texts empty and integers 0 until a row is read.
    std::string m_strEmail;       // VESK_EMAIL
    std::int32_t m_nStatus = 0;   // VESK_STATUS
    std::string m_strName;        // VESK_NAME
    std::string m_strDate;        // VESK_DATE
    std::int32_t m_nReceived = 0; // VESK_RCVD

private:
    // How one row is singled out for the received count.
    enum class RowIdentity
    {
        Unknown,
        Pseudocolumn, // the database's own row identifier in a sub-select (rowid, ctid)
        KeyColumn,    // a row identifier column named by the driver, read then updated
        UniqueAddress // no identifier: update only when the address names a single row
    };

    // How a selection is read.
    enum class Paging
    {
        Whole,       // one statement; the driver may hold all of its rows
        RowidRanges, // SQLite: pages of rows in the order of their rowid
        ServerCursor // PostgreSQL: pages fetched from a cursor declared on the server
    };
    // The statements of one batched kind, by the number of addresses they take.
    using BatchStatements = std::map<std::size_t, std::unique_ptr<platform::COdbcStatement>>;
    enum class BatchKind
    {
        Lookup,
        Count
    };

    bool QuoteTable(const std::string& table, std::string& quoted);
    bool OpenSelection(const std::string& table, bool addressOnly);
    bool PrepareSelection(const std::string& quoted, const std::string& where);
    bool RunSelection();
    // The selection's next row, across its pages.
    platform::COdbcStatement::FetchResult NextRow();
    bool RunPage();
    // Ends the cursor's transaction, if one is open.
    void EndCursorTransaction();
    void TakeRow(const platform::COdbcStatement& statement, bool addressOnly = false);
    void ClearRow();
    bool PrepareLookup(const std::string& table);
    bool PrepareIncrement(const std::string& table);
    void ChooseRowIdentity(const std::string& table);
    bool IncrementOnce(const std::string& address, bool& changed);
    // IncrementOnce, tried again while the row moves under it; false on a database error.
    bool IncrementWithAttempts(const std::string& address, bool& changed);
    // The prepared statement for a batch of `count` addresses (see BatchSize).
    platform::COdbcStatement* BatchStatement(const std::string& table, BatchKind kind,
                                             std::size_t count);
    bool AddReceivedInBatches(const std::map<int, std::vector<std::string>>& byCount,
                              std::size_t& changed, bool& whole);
    bool AddReceivedOneByOne(const std::map<int, std::vector<std::string>>& byCount,
                             std::size_t& changed);
    bool Fail(const std::string& reason);

    platform::COdbcDatabase& m_database; // non-owning: the pass owns the connection
    std::string m_strFilter;
    std::string m_strLastError;

    bool m_bQuoteKnown = false;
    std::string m_strQuote; // the driver's identifier quote character

    // The open selection.
    std::string m_strTable;
    std::unique_ptr<platform::COdbcStatement> m_pSelection;
    bool m_bAddressOnly = false; // the selection holds the address column alone
    long m_nRowsFetched = 0;
    bool m_bBOF = true;
    bool m_bEOF = true;
    Paging m_paging = Paging::Whole;
    std::string m_strDeclare; // ServerCursor: the statement that declares the cursor
    bool m_bInCursorTransaction = false;
    long m_nPageRows = 0;          // rows fetched of the current page
    std::int64_t m_nNextRowid = 0; // RowidRanges: where the next page starts
    bool m_bLastPage = false;      // RowidRanges: no row can follow the last one fetched

    // Per-recipient statements, prepared for one table and kept while it stays the same.
    std::string m_strLookupTable;
    std::unique_ptr<platform::COdbcStatement> m_pLookup;
    std::string m_strIncrementTable;
    std::string m_strIdentityTable;
    RowIdentity m_identity = RowIdentity::Unknown;
    std::string m_strKeyColumn; // quoted, for RowIdentity::KeyColumn
    std::unique_ptr<platform::COdbcStatement> m_pIncrement;
    std::unique_ptr<platform::COdbcStatement> m_pRowKey; // KeyColumn: reads the first row's key
    std::unique_ptr<platform::COdbcStatement> m_pAddressRows; // UniqueAddress: counts the rows
    // Batched statements, prepared for one table and kept while it stays the same.
    std::string m_strBatchTable;
    BatchStatements m_lookupBatches;
    BatchStatements m_countBatches;
};

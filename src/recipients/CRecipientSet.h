#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/COdbcDatabase.h"
#include "platform/COdbcStatement.h"

// The selection of pending members that the recipient status file is built from.
inline constexpr char kPendingMemberFilter[] = "VESK_STATUS=0";

// The recordset over a list's member table, on a data-source connection that the send run
// opens for one pass. A selection is read forward only: OpenTable runs it and stands on its
// first row, MoveNext walks on, MoveFirst runs it again when it has moved. The look-up and
// the received count use statements of their own, prepared once per table, so that they cost
// one execution per recipient. The program only ever reads the table and adds to VESK_RCVD.
class CRecipientSet
{
public:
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
    // that cannot be read fails it as it fails OpenTable.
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

    bool QuoteTable(const std::string& table, std::string& quoted);
    bool OpenSelection(const std::string& table, bool addressOnly);
    bool RunSelection();
    void TakeRow(const platform::COdbcStatement& statement, bool addressOnly = false);
    void ClearRow();
    bool PrepareLookup(const std::string& table);
    bool PrepareIncrement(const std::string& table);
    void ChooseRowIdentity(const std::string& table);
    bool IncrementOnce(const std::string& address, bool& changed);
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

    // Per-recipient statements, prepared for one table and kept while it stays the same.
    std::string m_strLookupTable;
    std::unique_ptr<platform::COdbcStatement> m_pLookup;
    std::string m_strIncrementTable;
    RowIdentity m_identity = RowIdentity::Unknown;
    std::string m_strKeyColumn; // quoted, for RowIdentity::KeyColumn
    std::unique_ptr<platform::COdbcStatement> m_pIncrement;
    std::unique_ptr<platform::COdbcStatement> m_pRowKey; // KeyColumn: reads the first row's key
    std::unique_ptr<platform::COdbcStatement> m_pAddressRows; // UniqueAddress: counts the rows
};

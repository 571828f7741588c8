#pragma once

#include <string>
#include <vector>

namespace platform
{

class COdbcStatement;

// One connection to an ODBC data source, with its own environment. Opened with a connection
// string and never with the driver manager's prompt, so that a wrong data source fails
// instead of asking the user. Statements made on it are released when it closes.
class COdbcDatabase
{
public:
    COdbcDatabase() = default;
    ~COdbcDatabase();
    COdbcDatabase(const COdbcDatabase&) = delete;
    COdbcDatabase& operator=(const COdbcDatabase&) = delete;

    // How the connection is to be used.
    enum class Access
    {
        ReadWrite,
        // SQL_ATTR_ACCESS_MODE = SQL_MODE_READ_ONLY before connecting: a driver that honours it
        // refuses every change; one that does not (the attribute is only a hint in ODBC)
        // connects as usual, and the caller still never asks for a change.
        ReadOnly,
    };

    // Connects with the connection string handed over unchanged. False with LastError()
    // when the driver manager or the driver refuses.
    bool Open(const std::string& connectionString, Access access = Access::ReadWrite);
    void Close();
    bool IsOpen() const { return m_hConnection != nullptr; }

    // Runs one statement that returns no rows (DDL, INSERT, ...).
    bool Execute(const std::string& sql);

    // Manual commit mode for bulk work; Commit ends the transaction and goes back to
    // automatic commit. Rollback likewise.
    bool BeginTransaction();
    bool Commit();
    bool Rollback();

    // SQL_DBMS_NAME, e.g. "SQLite" or "PostgreSQL"; empty when unknown.
    std::string DbmsName();
    // SQL_IDENTIFIER_QUOTE_CHAR; a single blank when the driver cannot quote identifiers.
    std::string IdentifierQuote();
    // The columns that best identify one row of the table (SQLSpecialColumns with
    // SQL_BEST_ROWID), in their order; false when the driver cannot tell.
    bool BestRowIdentifier(const std::string& table, std::vector<std::string>& columns);

    // The reason for the last failure, as the driver told it.
    const std::string& LastError() const { return m_strLastError; }

    // For COdbcStatement only.
    void* ConnectionHandle() const { return m_hConnection; }
    void Register(COdbcStatement* statement);
    void Unregister(COdbcStatement* statement);

private:
    std::string InfoText(unsigned short infoType);
    bool EndTransaction(bool commit);

    void* m_hEnvironment = nullptr;
    void* m_hConnection = nullptr;
    bool m_bConnected = false;
    std::vector<COdbcStatement*> m_statements; // non-owning: live statements on this connection
    std::string m_strLastError;
};

} // namespace platform

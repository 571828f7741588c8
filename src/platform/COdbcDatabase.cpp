#include "platform/COdbcDatabase.h"

#include <algorithm>
#include <type_traits>

#include "platform/COdbcStatement.h"
#include "platform/OdbcApi.h"

namespace platform
{

static_assert(std::is_same_v<SQLHANDLE, void*>, "ODBC handles are kept as void*");

namespace
{

// SQLGetInfo texts asked for here (DBMS name, quote character) are short names.
constexpr SQLSMALLINT kInfoTextBytes = 256;
// SQLSpecialColumns: column 2 is COLUMN_NAME; identifiers are far below this.
constexpr SQLLEN kColumnNameBytes = 256;
// SQLDriverConnect takes the length of the connection string as a SQLSMALLINT.
constexpr std::size_t kMaxConnectionStringBytes = 32767;

} // namespace

COdbcDatabase::~COdbcDatabase()
{
    Close();
}

bool COdbcDatabase::Open(const std::string& connectionString, Access access)
{
    Close();
    m_strLastError.clear();
    if (connectionString.size() > kMaxConnectionStringBytes)
    {
        m_strLastError = "Connection string too long";
        return false;
    }

    SQLHANDLE environment = SQL_NULL_HANDLE;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)))
    {
        m_strLastError = "Could not allocate an ODBC environment";
        return false;
    }
    m_hEnvironment = environment;

    // The driver manager refuses a connection handle (HY010) until the version is set.
    if (!OdbcSucceeded(SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
    {
        m_strLastError = OdbcErrorText(SQL_HANDLE_ENV, environment, "ODBC version refused");
        Close();
        return false;
    }

    SQLHANDLE connection = SQL_NULL_HANDLE;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection)))
    {
        m_strLastError =
            OdbcErrorText(SQL_HANDLE_ENV, environment, "Could not allocate a connection");
        Close();
        return false;
    }
    m_hConnection = connection;

    // A refusal is no failure: the mode is a hint that not every driver takes.
    if (access == Access::ReadOnly)
        SQLSetConnectAttr(connection, SQL_ATTR_ACCESS_MODE,
                          reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);

    std::vector<SQLCHAR> text(connectionString.begin(), connectionString.end());
    text.push_back(0);
    const SQLRETURN rc = SQLDriverConnect(connection, nullptr, text.data(),
                                          static_cast<SQLSMALLINT>(text.size() - 1), nullptr, 0,
                                          nullptr, SQL_DRIVER_NOPROMPT);
    if (!OdbcSucceeded(rc))
    {
        m_strLastError = OdbcErrorText(SQL_HANDLE_DBC, connection, "Connection refused");
        Close();
        return false;
    }
    m_bConnected = true;
    return true;
}

void COdbcDatabase::Close()
{
    // Statements go first: a handle must not outlive its connection.
    while (!m_statements.empty())
        m_statements.back()->Release();
    if (m_hConnection != nullptr)
    {
        if (m_bConnected)
            SQLDisconnect(m_hConnection);
        SQLFreeHandle(SQL_HANDLE_DBC, m_hConnection);
        m_hConnection = nullptr;
        m_bConnected = false;
    }
    if (m_hEnvironment != nullptr)
    {
        SQLFreeHandle(SQL_HANDLE_ENV, m_hEnvironment);
        m_hEnvironment = nullptr;
    }
}

bool COdbcDatabase::Execute(const std::string& sql)
{
    COdbcStatement statement(*this);
    if (!statement.ExecuteDirect(sql))
    {
        m_strLastError = statement.LastError();
        return false;
    }
    return true;
}

bool COdbcDatabase::BeginTransaction()
{
    if (!IsOpen())
        return false;
    const SQLRETURN rc = SQLSetConnectAttr(m_hConnection, SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!OdbcSucceeded(rc))
    {
        m_strLastError = OdbcErrorText(SQL_HANDLE_DBC, m_hConnection, "Autocommit refused");
        return false;
    }
    return true;
}

bool COdbcDatabase::Commit()
{
    return EndTransaction(true);
}

bool COdbcDatabase::Rollback()
{
    return EndTransaction(false);
}

bool COdbcDatabase::EndTransaction(bool commit)
{
    if (!IsOpen())
        return false;
    const SQLRETURN rc =
        SQLEndTran(SQL_HANDLE_DBC, m_hConnection, commit ? SQL_COMMIT : SQL_ROLLBACK);
    const bool ended = OdbcSucceeded(rc);
    if (!ended)
        m_strLastError = OdbcErrorText(SQL_HANDLE_DBC, m_hConnection, "Transaction end refused");
    SQLSetConnectAttr(m_hConnection, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    return ended;
}

std::string COdbcDatabase::InfoText(unsigned short infoType)
{
    if (!IsOpen())
        return {};
    SQLCHAR value[kInfoTextBytes] = {};
    SQLSMALLINT length = 0;
    if (!OdbcSucceeded(SQLGetInfo(m_hConnection, infoType, value, kInfoTextBytes, &length)))
    {
        m_strLastError = OdbcErrorText(SQL_HANDLE_DBC, m_hConnection, "Driver information refused");
        return {};
    }
    return reinterpret_cast<const char*>(value);
}

std::string COdbcDatabase::DbmsName()
{
    return InfoText(SQL_DBMS_NAME);
}

std::string COdbcDatabase::IdentifierQuote()
{
    return InfoText(SQL_IDENTIFIER_QUOTE_CHAR);
}

bool COdbcDatabase::BestRowIdentifier(const std::string& table, std::vector<std::string>& columns)
{
    columns.clear();
    COdbcStatement statement(*this);
    if (!statement.SpecialColumns(table))
    {
        m_strLastError = statement.LastError();
        return false;
    }
    if (!statement.BindTextColumn(2, kColumnNameBytes))
        return false;
    while (statement.Fetch() == COdbcStatement::FetchResult::Row)
        columns.push_back(statement.TextColumn(2));
    return !columns.empty();
}

void COdbcDatabase::Register(COdbcStatement* statement)
{
    m_statements.push_back(statement);
}

void COdbcDatabase::Unregister(COdbcStatement* statement)
{
    m_statements.erase(std::remove(m_statements.begin(), m_statements.end(), statement),
                       m_statements.end());
}

} // namespace platform

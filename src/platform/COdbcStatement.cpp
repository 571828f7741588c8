#include "platform/COdbcStatement.h"

#include <algorithm>

#include "platform/COdbcDatabase.h"
#include "platform/OdbcApi.h"

namespace platform
{

namespace
{

// Declared size of a text parameter: the member table's text columns hold 255 characters;
// longer values are declared with their own length so that no driver cuts them.
constexpr SQLULEN kTextParameterColumnSize = 255;
// The room a text parameter is bound with at first: 255 characters of up to four bytes each
// in UTF-8. A longer value binds the parameter again with room of its own.
constexpr std::size_t kTextParameterBytes = 255 * 4;
// SQLPrepare and SQLExecDirect take the statement length as a SQLINTEGER.
constexpr std::size_t kMaxStatementBytes = 0x7fffffff;

SQLCHAR* SqlText(const std::string& sql)
{
    // The ODBC prototypes are not const-correct; drivers do not write to the text.
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
}

} // namespace

struct COdbcStatement::Buffer
{
    std::string text;
    SQLINTEGER integer = 0; // SQLLEN is 8 bytes on 64-bit unixODBC: integers bind as SQLINTEGER
    SQLBIGINT bigint = 0;
    SQLLEN indicator = 0;
    // A text parameter stays bound to `text` while its values fit the room and the size
    // declared for them: a new value is then only copied into place before the execution.
    bool boundAsText = false;
    SQLULEN declaredSize = 0;
};

COdbcStatement::COdbcStatement(COdbcDatabase& database) : m_pDatabase(&database)
{
    if (!database.IsOpen())
    {
        m_strLastError = "Data source not open";
        return;
    }
    SQLHANDLE statement = SQL_NULL_HANDLE;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, database.ConnectionHandle(), &statement)))
    {
        m_strLastError = OdbcErrorText(SQL_HANDLE_DBC, database.ConnectionHandle(),
                                       "Could not allocate a statement");
        return;
    }
    m_hStatement = statement;
    database.Register(this);
}

COdbcStatement::~COdbcStatement()
{
    Release();
}

void COdbcStatement::Release()
{
    if (m_hStatement == nullptr)
        return;
    SQLFreeHandle(SQL_HANDLE_STMT, m_hStatement);
    m_hStatement = nullptr;
    m_pDatabase->Unregister(this);
}

bool COdbcStatement::Check(short rc, const char* fallback)
{
    if (OdbcSucceeded(rc))
        return true;
    m_strLastError = rc == SQL_INVALID_HANDLE
                         ? std::string("Invalid statement handle")
                         : OdbcErrorText(SQL_HANDLE_STMT, m_hStatement, fallback);
    return false;
}

bool COdbcStatement::Prepare(const std::string& sql)
{
    if (!IsValid() || sql.size() > kMaxStatementBytes)
        return false;
    SQLFreeStmt(m_hStatement, SQL_CLOSE);
    return Check(SQLPrepare(m_hStatement, SqlText(sql), static_cast<SQLINTEGER>(sql.size())),
                 "Statement refused");
}

bool COdbcStatement::Execute()
{
    if (!IsValid())
        return false;
    const SQLRETURN rc = SQLExecute(m_hStatement);
    // An UPDATE or DELETE that matches no row answers SQL_NO_DATA: not a failure.
    return rc == SQL_NO_DATA || Check(rc, "Statement failed");
}

bool COdbcStatement::ExecuteDirect(const std::string& sql)
{
    if (!IsValid() || sql.size() > kMaxStatementBytes)
        return false;
    SQLFreeStmt(m_hStatement, SQL_CLOSE);
    const SQLRETURN rc =
        SQLExecDirect(m_hStatement, SqlText(sql), static_cast<SQLINTEGER>(sql.size()));
    return rc == SQL_NO_DATA || Check(rc, "Statement failed");
}

bool COdbcStatement::SpecialColumns(const std::string& table)
{
    if (!IsValid() || table.size() > SQL_MAX_MESSAGE_LENGTH)
        return false;
    SQLFreeStmt(m_hStatement, SQL_CLOSE);
    return Check(SQLSpecialColumns(m_hStatement, SQL_BEST_ROWID, nullptr, 0, nullptr, 0,
                                   SqlText(table), static_cast<SQLSMALLINT>(table.size()),
                                   SQL_SCOPE_TRANSACTION, SQL_NULLABLE),
                 "Row identifier unknown");
}

COdbcStatement::Buffer* COdbcStatement::ParameterBuffer(unsigned short index)
{
    if (index == 0)
        return nullptr;
    if (m_parameters.size() < index)
        m_parameters.resize(index);
    auto& slot = m_parameters[index - 1];
    if (!slot)
        slot = std::make_unique<Buffer>();
    return slot.get();
}

bool COdbcStatement::SetTextParameter(unsigned short index, const std::string& value)
{
    Buffer* buffer = ParameterBuffer(index);
    if (!IsValid() || buffer == nullptr)
        return false;
    // The driver reads a bound parameter's buffer when the statement runs: a value that fits
    // is copied into the bound room, and the binding (which some drivers take as a reason to
    // look at the statement again) is made once.
    if (buffer->boundAsText && value.size() <= buffer->text.size() &&
        value.size() <= buffer->declaredSize)
    {
        std::copy(value.begin(), value.end(), buffer->text.begin());
        buffer->indicator = static_cast<SQLLEN>(value.size());
        return true;
    }
    buffer->boundAsText = false;
    buffer->text.assign(std::max(kTextParameterBytes, value.size()), '\0');
    std::copy(value.begin(), value.end(), buffer->text.begin());
    buffer->indicator = static_cast<SQLLEN>(value.size());
    buffer->declaredSize = std::max<SQLULEN>(kTextParameterColumnSize, value.size());
    buffer->boundAsText =
        Check(SQLBindParameter(m_hStatement, index, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                               buffer->declaredSize, 0, buffer->text.data(),
                               static_cast<SQLLEN>(buffer->text.size()), &buffer->indicator),
              "Parameter refused");
    return buffer->boundAsText;
}

bool COdbcStatement::SetIntegerParameter(unsigned short index, std::int32_t value)
{
    Buffer* buffer = ParameterBuffer(index);
    if (!IsValid() || buffer == nullptr)
        return false;
    buffer->boundAsText = false;
    buffer->integer = value;
    buffer->indicator = 0;
    return Check(SQLBindParameter(m_hStatement, index, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                                  0, &buffer->integer, 0, &buffer->indicator),
                 "Parameter refused");
}

bool COdbcStatement::SetBigIntParameter(unsigned short index, std::int64_t value)
{
    Buffer* buffer = ParameterBuffer(index);
    if (!IsValid() || buffer == nullptr)
        return false;
    buffer->boundAsText = false;
    buffer->bigint = value;
    buffer->indicator = 0;
    return Check(SQLBindParameter(m_hStatement, index, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT,
                                  0, 0, &buffer->bigint, 0, &buffer->indicator),
                 "Parameter refused");
}

bool COdbcStatement::BindTextColumn(unsigned short column, std::size_t maxBytes)
{
    if (!IsValid() || column == 0)
        return false;
    if (m_columns.size() < column)
        m_columns.resize(column);
    auto buffer = std::make_unique<Buffer>();
    buffer->text.assign(maxBytes + 1, '\0'); // room for the driver's terminating zero
    const bool bound =
        Check(SQLBindCol(m_hStatement, column, SQL_C_CHAR, buffer->text.data(),
                         static_cast<SQLLEN>(buffer->text.size()), &buffer->indicator),
              "Column refused");
    if (bound)
        m_columns[column - 1] = std::move(buffer);
    return bound;
}

bool COdbcStatement::BindIntegerColumn(unsigned short column)
{
    return BindNumberColumn(column, SQL_C_SLONG, &Buffer::integer);
}

bool COdbcStatement::BindBigIntColumn(unsigned short column)
{
    return BindNumberColumn(column, SQL_C_SBIGINT, &Buffer::bigint);
}

template <typename Number>
bool COdbcStatement::BindNumberColumn(unsigned short column, short cType, Number Buffer::*field)
{
    if (!IsValid() || column == 0)
        return false;
    if (m_columns.size() < column)
        m_columns.resize(column);
    auto buffer = std::make_unique<Buffer>();
    const bool bound = Check(
        SQLBindCol(m_hStatement, column, cType, &(buffer.get()->*field), 0, &buffer->indicator),
        "Column refused");
    if (bound)
        m_columns[column - 1] = std::move(buffer);
    return bound;
}

COdbcStatement::FetchResult COdbcStatement::Fetch()
{
    if (!IsValid())
        return FetchResult::Error;
    const SQLRETURN rc = SQLFetch(m_hStatement);
    if (rc == SQL_NO_DATA)
        return FetchResult::End;
    return Check(rc, "Fetch failed") ? FetchResult::Row : FetchResult::Error;
}

std::string COdbcStatement::TextColumn(unsigned short column) const
{
    if (column == 0 || column > m_columns.size() || !m_columns[column - 1])
        return {};
    const Buffer& buffer = *m_columns[column - 1];
    if (buffer.indicator == SQL_NULL_DATA)
        return {};
    const std::size_t room = buffer.text.size() - 1;
    // A cut value reports its full length (or SQL_NO_TOTAL): keep what the buffer holds.
    const std::size_t length =
        buffer.indicator >= 0 && static_cast<std::size_t>(buffer.indicator) <= room
            ? static_cast<std::size_t>(buffer.indicator)
            : room;
    return buffer.text.substr(0, length);
}

std::int32_t COdbcStatement::IntegerColumn(unsigned short column) const
{
    if (column == 0 || column > m_columns.size() || !m_columns[column - 1])
        return 0;
    const Buffer& buffer = *m_columns[column - 1];
    return buffer.indicator == SQL_NULL_DATA ? 0 : buffer.integer;
}

std::int64_t COdbcStatement::BigIntColumn(unsigned short column) const
{
    if (IsNullColumn(column))
        return 0;
    return m_columns[column - 1]->bigint;
}

bool COdbcStatement::IsNullColumn(unsigned short column) const
{
    return column == 0 || column > m_columns.size() || !m_columns[column - 1] ||
           m_columns[column - 1]->indicator == SQL_NULL_DATA;
}

bool COdbcStatement::CloseCursor()
{
    if (!IsValid())
        return false;
    return Check(SQLFreeStmt(m_hStatement, SQL_CLOSE), "Cursor not closed");
}

std::int64_t COdbcStatement::RowCount()
{
    SQLLEN rows = -1;
    if (!IsValid() || !Check(SQLRowCount(m_hStatement, &rows), "Row count unknown"))
        return -1;
    return rows;
}

} // namespace platform

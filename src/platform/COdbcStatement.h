#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform
{

class COdbcDatabase;

// One statement handle on an open COdbcDatabase, with the buffers its parameters and result
// columns are bound to. Columns and parameters are numbered from 1 as in ODBC. A statement
// made on a closed database, or whose database has closed, answers false to everything.
class COdbcStatement
{
public:
    enum class FetchResult
    {
        Row,
        End,
        Error
    };

    explicit COdbcStatement(COdbcDatabase& database);
    ~COdbcStatement();
    COdbcStatement(const COdbcStatement&) = delete;
    COdbcStatement& operator=(const COdbcStatement&) = delete;

    bool IsValid() const { return m_hStatement != nullptr; }

    bool Prepare(const std::string& sql);
    bool Execute();
    bool ExecuteDirect(const std::string& sql);
    // Runs SQLSpecialColumns (SQL_BEST_ROWID) for the table; the result is a selection.
    bool SpecialColumns(const std::string& table);

    // Input parameters; the value is copied and stays bound until set again.
    bool SetTextParameter(unsigned short index, const std::string& value);
    bool SetIntegerParameter(unsigned short index, std::int32_t value);
    // A 64-bit integer (SQLite's row identifiers).
    bool SetBigIntParameter(unsigned short index, std::int64_t value);

    // Result columns bound to buffers held here; call before fetching.
    bool BindTextColumn(unsigned short column, std::size_t maxBytes);
    bool BindIntegerColumn(unsigned short column);
    bool BindBigIntColumn(unsigned short column);

    FetchResult Fetch();
    // The bound column's value in the current row: empty text or 0 for NULL. A text longer
    // than its buffer comes back cut to the buffer.
    std::string TextColumn(unsigned short column) const;
    std::int32_t IntegerColumn(unsigned short column) const;
    std::int64_t BigIntColumn(unsigned short column) const;
    // The bound column is NULL in the current row (or not bound).
    bool IsNullColumn(unsigned short column) const;

    // Ends the current result so that the statement can run again.
    bool CloseCursor();
    // Rows changed by the last UPDATE, INSERT or DELETE; -1 when the driver cannot tell.
    std::int64_t RowCount();

    const std::string& LastError() const { return m_strLastError; }

    // Frees the handle; called by the database when it closes.
    void Release();

private:
    struct Buffer;

    bool Check(short rc, const char* fallback);
    Buffer* ParameterBuffer(unsigned short index);
    // Binds `column` to a number field of a buffer of its own, of the C type `cType`.
    template <typename Number>
    bool BindNumberColumn(unsigned short column, short cType, Number Buffer::*field);

    COdbcDatabase* m_pDatabase; // non-owning: the connection outlives or releases this
    void* m_hStatement = nullptr;
    std::vector<std::unique_ptr<Buffer>> m_columns;    // by column number - 1
    std::vector<std::unique_ptr<Buffer>> m_parameters; // by parameter number - 1
    std::string m_strLastError;
};

} // namespace platform

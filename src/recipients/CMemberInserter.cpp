#include "recipients/CMemberInserter.h"

#include <utility>

using platform::COdbcStatement;

namespace
{

constexpr unsigned short kParametersPerRow = 5;
constexpr char kRowParameters[] = "(?, ?, ?, ?, ?)";

std::string InsertStatement(const std::string& quotedTable, std::size_t rows)
{
    std::string sql = "INSERT INTO " + quotedTable +
                      " (VESK_EMAIL, VESK_STATUS, VESK_NAME, VESK_DATE, VESK_RCVD) VALUES ";
    for (std::size_t i = 0; i < rows; ++i)
        sql += (i == 0 ? "" : ", ") + std::string(kRowParameters);
    return sql;
}

} // namespace

CMemberInserter::CMemberInserter(platform::COdbcDatabase& database, std::string quotedTable)
    : m_database(database), m_strQuotedTable(std::move(quotedTable))
{
    m_rows.reserve(kRowsPerInsert);
}

bool CMemberInserter::Add(MemberRow row, std::string& error)
{
    m_rows.push_back(std::move(row));
    if (m_rows.size() < kRowsPerInsert)
        return true;
    if (!m_pFullInsert)
    {
        m_pFullInsert = std::make_unique<COdbcStatement>(m_database);
        if (!m_pFullInsert->Prepare(InsertStatement(m_strQuotedTable, kRowsPerInsert)))
        {
            error = m_pFullInsert->LastError();
            m_pFullInsert.reset();
            m_rows.clear();
            return false;
        }
    }
    return Write(*m_pFullInsert, error);
}

bool CMemberInserter::Flush(std::string& error)
{
    if (m_rows.empty())
        return true;
    // The last, shorter batch has a statement of its own, made once.
    COdbcStatement rest(m_database);
    if (!rest.Prepare(InsertStatement(m_strQuotedTable, m_rows.size())))
    {
        error = rest.LastError();
        m_rows.clear();
        return false;
    }
    return Write(rest, error);
}

bool CMemberInserter::Write(COdbcStatement& insert, std::string& error)
{
    bool bound = true;
    for (std::size_t i = 0; bound && i < m_rows.size(); ++i)
    {
        const auto base = static_cast<unsigned short>(i * kParametersPerRow);
        const MemberRow& row = m_rows[i];
        bound = insert.SetTextParameter(base + 1, row.email) &&
                insert.SetIntegerParameter(base + 2, row.status) &&
                insert.SetTextParameter(base + 3, row.name) &&
                insert.SetTextParameter(base + 4, row.date) &&
                insert.SetIntegerParameter(base + 5, row.received);
    }
    const std::size_t rows = m_rows.size();
    m_rows.clear();
    if (!bound || !insert.Execute())
    {
        error = insert.LastError();
        return false;
    }
    m_nWritten += rows;
    return true;
}

#include "members/MemberTable.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/COdbcStatement.h"
#include "recipients/SqlIdentifier.h"

using platform::COdbcDatabase;
using platform::COdbcStatement;

namespace
{

// Rows per INSERT: 5 parameters each stays below SQLite's oldest limit of 999 parameters
// per statement and turns 100,000 rows into 1,000 round trips to a server.
constexpr std::size_t kRowsPerInsert = 100;
constexpr unsigned short kParametersPerRow = 5;

enum class Field
{
    Email,
    Status,
    Name,
    Date,
    Received,
    Ignored
};

bool Quote(COdbcDatabase& database, const std::string& name, std::string& quoted,
           std::string& error)
{
    if (QuoteIdentifier(name, database.IdentifierQuote(), quoted))
        return true;
    error = "Invalid name for this data source: " + name;
    return false;
}

std::string InsertStatement(const std::string& quoted, std::size_t rows)
{
    std::string sql = "INSERT INTO " + quoted +
                      " (VESK_EMAIL, VESK_STATUS, VESK_NAME, VESK_DATE, VESK_RCVD) VALUES ";
    for (std::size_t i = 0; i < rows; ++i)
        sql += i == 0 ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
    return sql;
}

bool InsertBatch(COdbcStatement& insert, const MemberRow* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto base = static_cast<unsigned short>(i * kParametersPerRow);
        const MemberRow& row = rows[i];
        if (!insert.SetTextParameter(base + 1, row.email) ||
            !insert.SetIntegerParameter(base + 2, row.status) ||
            !insert.SetTextParameter(base + 3, row.name) ||
            !insert.SetTextParameter(base + 4, row.date) ||
            !insert.SetIntegerParameter(base + 5, row.received))
            return false;
    }
    return insert.Execute();
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Field FieldNamed(const std::string& header)
{
    std::string name = Lower(header);
    if (name.rfind("vesk_", 0) == 0)
        name.erase(0, 5);
    if (name == "email")
        return Field::Email;
    if (name == "status")
        return Field::Status;
    if (name == "name")
        return Field::Name;
    if (name == "date")
        return Field::Date;
    if (name == "rcvd" || name == "received")
        return Field::Received;
    return Field::Ignored;
}

// Splits one CSV record starting at pos; pos moves past its line end.
bool NextRecord(const std::string& text, std::size_t& pos, std::vector<std::string>& fields)
{
    fields.assign(1, std::string());
    bool quoted = false;
    while (pos < text.size())
    {
        const char c = text[pos++];
        if (quoted)
        {
            if (c != '"')
                fields.back() += c;
            else if (pos < text.size() && text[pos] == '"')
                fields.back() += text[pos++];
            else
                quoted = false;
        }
        else if (c == '"')
            quoted = true;
        else if (c == ',')
            fields.emplace_back();
        else if (c == '\n')
            break;
        else if (c != '\r')
            fields.back() += c;
    }
    return !quoted;
}

} // namespace

bool CreateMemberTable(COdbcDatabase& database, const std::string& table, bool replace,
                       std::string& error)
{
    std::string quoted;
    std::string index;
    if (!Quote(database, table, quoted, error) ||
        !Quote(database, table + "_VESK_EMAIL", index, error))
        return false;
    if (replace && !database.Execute("DROP TABLE IF EXISTS " + quoted))
    {
        error = database.LastError();
        return false;
    }
    if (!database.Execute("CREATE TABLE " + quoted +
                          " (VESK_EMAIL VARCHAR(255) NOT NULL, VESK_STATUS INTEGER DEFAULT 0, "
                          "VESK_NAME VARCHAR(255) DEFAULT '', VESK_DATE VARCHAR(255) DEFAULT '', "
                          "VESK_RCVD INTEGER DEFAULT 0)") ||
        !database.Execute("CREATE INDEX " + index + " ON " + quoted + " (VESK_EMAIL)"))
    {
        error = database.LastError();
        return false;
    }
    return true;
}

bool InsertMembers(COdbcDatabase& database, const std::string& table,
                   const std::vector<MemberRow>& rows, std::string& error)
{
    std::string quoted;
    if (!Quote(database, table, quoted, error))
        return false;
    if (!database.BeginTransaction())
    {
        error = database.LastError();
        return false;
    }
    COdbcStatement full(database);
    COdbcStatement rest(database);
    const std::size_t fullBatches = rows.size() / kRowsPerInsert;
    const std::size_t remainder = rows.size() % kRowsPerInsert;
    bool ok = fullBatches == 0 || full.Prepare(InsertStatement(quoted, kRowsPerInsert));
    for (std::size_t batch = 0; ok && batch < fullBatches; ++batch)
        ok = InsertBatch(full, &rows[batch * kRowsPerInsert], kRowsPerInsert);
    if (ok && remainder > 0)
        ok = rest.Prepare(InsertStatement(quoted, remainder)) &&
             InsertBatch(rest, &rows[fullBatches * kRowsPerInsert], remainder);
    if (!ok)
    {
        error = !full.LastError().empty() ? full.LastError() : rest.LastError();
        database.Rollback();
        return false;
    }
    if (!database.Commit())
    {
        error = database.LastError();
        return false;
    }
    return true;
}

bool ReadMembersCsv(const std::string& text, std::vector<MemberRow>& rows, std::string& error)
{
    std::vector<Field> order = {Field::Email, Field::Name, Field::Status, Field::Date,
                                Field::Received};
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (int line = 1; pos < text.size(); ++line)
    {
        if (!NextRecord(text, pos, fields))
        {
            error = "Unterminated quoted field in line " + std::to_string(line);
            return false;
        }
        if (line == 1 && FieldNamed(fields.front()) == Field::Email)
        {
            order.clear();
            for (const std::string& field : fields)
                order.push_back(FieldNamed(field));
            continue;
        }
        if (fields.size() == 1 && fields.front().empty())
            continue; // blank line
        MemberRow row;
        for (std::size_t i = 0; i < fields.size() && i < order.size(); ++i)
        {
            switch (order[i])
            {
            case Field::Email:
                row.email = fields[i];
                break;
            case Field::Status:
                row.status = std::atoi(fields[i].c_str());
                break;
            case Field::Name:
                row.name = fields[i];
                break;
            case Field::Date:
                row.date = fields[i];
                break;
            case Field::Received:
                row.received = std::atoi(fields[i].c_str());
                break;
            case Field::Ignored:
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    return true;
}

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/COdbcDatabase.h"
#include "platform/COdbcStatement.h"

#include "recipients/CMemberInserter.h"

// A list's member table as parlendo's members commands see it: the data source of DBLINK and
// the list's [DB] TABLE, the table name quoted for the driver, addresses always bound as
// parameters. Every change of a command happens in one transaction of the connection.
class CMemberTable
{
public:
    // Whether the table is there, and with the five columns send reads.
    enum class Shape
    {
        Missing,
        Members,
        OtherColumns // a table of that name without all five
    };

    // A row as a command reads it; `status` is empty when VESK_STATUS is NULL.
    struct Row
    {
        std::string email;
        std::optional<std::int32_t> status;
        std::string name;
        std::string date;
        std::int32_t received = 0;
    };

    // The number of members of one VESK_STATUS (none: NULL).
    struct StatusCount
    {
        std::optional<std::int32_t> status;
        long count = 0;
    };

    CMemberTable(std::string dbLink, std::string table);
    CMemberTable(const CMemberTable&) = delete;
    CMemberTable& operator=(const CMemberTable&) = delete;

    // Connects and quotes the table name; false with the reason (secrets of the connection
    // string masked).
    bool Open(std::string& error);
    platform::COdbcDatabase& Database() { return m_database; }
    const std::string& Name() const { return m_strTable; }
    const std::string& QuotedName() const { return m_strQuoted; }

    Shape Look();
    // Creates the table and its index on VESK_EMAIL.
    bool Create(std::string& error);

    // Hands every row (of one status, when given) to `each`, by address when `ordered`; false
    // from `each` stops the walk. False with the reason when the table cannot be read.
    bool ReadRows(const std::optional<std::int32_t>& status, bool ordered,
                  const std::function<bool(const Row&)>& each, std::string& error);
    // The rows that are the member `address` stands for (MemberKey): the exact address and any
    // other form of it the table holds.
    bool FindMember(const std::string& address, std::vector<Row>& rows, std::string& error);
    // Changes VESK_NAME, or VESK_STATUS, of the rows holding exactly `stored`; deletes them.
    bool UpdateName(const std::string& stored, const std::string& name, std::string& error);
    bool UpdateStatus(const std::string& stored, std::int32_t status, std::string& error);
    bool Delete(const std::string& stored, std::string& error);
    // Changes VESK_STATUS of the rows holding exactly `stored` whose status is still `from`
    // (another program may have changed it since it was read); `changed` tells whether any was.
    bool UpdateStatusFrom(const std::string& stored, std::int32_t from, std::int32_t status,
                          bool& changed, std::string& error);
    // Members by status, in the order of the status values.
    bool CountByStatus(std::vector<StatusCount>& counts, std::string& error);

private:
    bool Prepared(std::unique_ptr<platform::COdbcStatement>& statement, const std::string& sql,
                  std::string& error);
    static bool Executed(platform::COdbcStatement& statement, bool bound, std::string& error);

    std::string m_strDbLink;
    std::string m_strTable;
    std::string m_strQuoted;
    platform::COdbcDatabase m_database;
    // Statements prepared once and run per member.
    std::unique_ptr<platform::COdbcStatement> m_pUpdateName;
    std::unique_ptr<platform::COdbcStatement> m_pUpdateStatus;
    std::unique_ptr<platform::COdbcStatement> m_pDelete;
    std::unique_ptr<platform::COdbcStatement> m_pUpdateStatusFrom;
};

#include "app/COdbcMemberTable.h"

#include <utility>

#include "recipients/CRecipientSet.h"
#include "recipients/CountCommits.h"
#include "recipients/DataSourceText.h"

COdbcMemberTable::COdbcMemberTable(std::string dbLink, std::string table,
                                   platform::COdbcDatabase::Access access)
    : m_strDbLink(std::move(dbLink)), m_strTable(std::move(table)), m_access(access)
{
}

COdbcMemberTable::~COdbcMemberTable()
{
    Close();
}

bool COdbcMemberTable::Open(std::string& failure)
{
    Close();
    auto database = std::make_unique<platform::COdbcDatabase>();
    if (!database->Open(m_strDbLink, m_access))
    {
        // The connection string is shown with its password masked.
        failure = DataSourceOpenFailureMessage(m_strDbLink);
        return false;
    }
    // A pass commits one received count per recipient. Where the server would wait for its
    // disk at each of them, it need not: a count is safe on the server once committed, and
    // the status marks are kept elsewhere. A refusal leaves the commits as they were.
    if (m_access == platform::COdbcDatabase::Access::ReadWrite)
        CommitCountsWithoutDiskWait(*database);
    m_pDatabase = std::move(database);
    m_pMembers = std::make_unique<CRecipientSet>(*m_pDatabase);
    return true;
}

void COdbcMemberTable::Close()
{
    m_pMembers.reset();
    m_pDatabase.reset();
}

bool COdbcMemberTable::ReadPending(const PendingMemberHandlers& handlers, std::string& error)
{
    return m_pDatabase != nullptr && ReadPendingMembers(*m_pDatabase, m_strTable, handlers, error);
}

bool COdbcMemberTable::FindMember(const std::string& address, std::string& name, int& status)
{
    status = 0;
    if (m_pMembers == nullptr || !m_pMembers->FindMember(m_strTable, address, name))
        return false;
    status = m_pMembers->m_nStatus;
    return true;
}

bool COdbcMemberTable::IncrementReceived(const std::string& address)
{
    return m_access == platform::COdbcDatabase::Access::ReadWrite && m_pMembers != nullptr &&
           m_pMembers->IncrementReceived(m_strTable, address);
}

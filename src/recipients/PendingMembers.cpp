#include "recipients/PendingMembers.h"

#include "recipients/CRecipientSet.h"

std::string TrimTrailingWhiteSpace(const std::string& text)
{
    const std::size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

bool ReadPendingMembers(platform::COdbcDatabase& database, const std::string& table,
                        const PendingMemberHandlers& handlers, std::string& error)
{
    CRecipientSet set(database);
    set.SetFilter(kPendingMemberFilter);
    if (!set.OpenTable(table))
    {
        error = set.LastError();
        return false;
    }
    if (handlers.opened)
        handlers.opened();
    const long count = set.CountRecords();
    if (handlers.counted && !handlers.counted(count))
        return true;
    if (set.IsBOF() || !set.MoveFirst())
        return true;
    for (; !set.IsEOF(); set.MoveNext())
    {
        if (handlers.member && !handlers.member(TrimTrailingWhiteSpace(set.m_strEmail)))
            break;
    }
    return true;
}

#include "recipients/PendingMembers.h"

#include "platform/TextPieces.h"

#include "recipients/CRecipientSet.h"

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
        if (handlers.member && !handlers.member(std::string(platform::TrimRight(set.m_strEmail))))
            break;
    }
    return true;
}

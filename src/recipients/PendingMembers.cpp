#include "recipients/PendingMembers.h"

#include "base/TextPieces.h"

#include "recipients/CRecipientSet.h"

bool ReadPendingMembers(platform::COdbcDatabase& database, const std::string& table,
                        const PendingMemberHandlers& handlers, std::string& error)
{
    // A fresh set has no error yet: from here on, LastError tells a failed count or a failed
    // fetch from the end of the selection, which both answer with no more rows.
    CRecipientSet set(database);
    set.SetFilter(kPendingMemberFilter);
    // Only the addresses go into the status file: the other columns are not fetched.
    if (!set.OpenAddresses(table))
    {
        error = set.LastError();
        return false;
    }
    if (handlers.opened)
        handlers.opened();
    const long count = set.CountRecords();
    if (!set.LastError().empty())
    {
        error = set.LastError();
        return false;
    }
    if (handlers.counted && !handlers.counted(count))
        return true;
    if (set.IsBOF() || !set.MoveFirst())
    {
        error = set.LastError();
        return error.empty();
    }
    for (; !set.IsEOF(); set.MoveNext())
    {
        // Trimmed where it stands: no string of its own per member.
        std::string& address = set.m_strEmail;
        address.resize(base::TrimRight(address).size());
        if (handlers.member && !handlers.member(address))
            return true;
    }
    // A selection that broke off in the middle must not pass for a shorter list.
    error = set.LastError();
    return error.empty();
}

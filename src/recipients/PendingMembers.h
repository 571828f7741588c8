#pragma once

#include <functional>
#include <string>

#include "platform/COdbcDatabase.h"

// What the build of the recipient status file does at each step of the pending selection.
struct PendingMemberHandlers
{
    // The selection is open (the run logs "Query recipients from database").
    std::function<void()> opened;
    // Its rows are counted (the progress range). Answer false to stop before the first row,
    // e.g. when there is no row or the status file cannot be created.
    std::function<bool(long count)> counted;
    // One pending member's address with trailing white space removed; false stops.
    std::function<bool(const std::string& address)> member;
};

// Opens the members of the table whose VESK_STATUS is 0 on the open data source, counts them
// and hands each address on, in the selection's order. False (with the driver's reason in
// error) when the selection cannot be opened (the handlers are then not called), or when
// counting or fetching a row fails: the addresses handed on so far are then not the whole
// list and must not be used. A handler that stops the walk is not a failure.
bool ReadPendingMembers(platform::COdbcDatabase& database, const std::string& table,
                        const PendingMemberHandlers& handlers, std::string& error);

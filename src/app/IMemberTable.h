#pragma once

#include <string>

#include "recipients/PendingMembers.h"

// The VESK_STATUS of a member who takes the list's messages; any other value (unsubscribed,
// bounced, ...) is the manager's own.
inline constexpr int kSubscribed = 0;

// The send run's view of the job's member table: one connection per pass, the pending
// selection the status file is built from, and the look-up and received count of each
// recipient. The table is the list's; the run never names it. The look-ups and the received
// counts of a pass may be asked for from several threads at once.
class IMemberTable
{
public:
    virtual ~IMemberTable() = default;

    // Opens the data source for one pass. False with the text to show the user in `failure`.
    virtual bool Open(std::string& failure) = 0;
    // Ends the pass's connection; harmless when none is open.
    virtual void Close() = 0;

    // Hands on the pending members in the selection's order; false with the driver's reason
    // in `error` when the selection cannot be read whole (see ReadPendingMembers).
    virtual bool ReadPending(const PendingMemberHandlers& handlers, std::string& error) = 0;
    // True with the member's name (which may be empty) and its VESK_STATUS (0: subscribed)
    // when the address is in the table.
    virtual bool FindMember(const std::string& address, std::string& name, int& status) = 0;
    // Adds one to the member's received count, at once or with other members' counts later
    // (see COdbcMemberTable). False when it is known that no row changes.
    virtual bool IncrementReceived(const std::string& address) = 0;
};

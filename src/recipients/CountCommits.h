#pragma once

#include "platform/COdbcDatabase.h"

// Lets the received counts of a pass commit without waiting for the database server's disk,
// where the database can: on PostgreSQL the connection's commits stop waiting for their WAL
// to be flushed (synchronous_commit off). A count committed so is on the server at once, so
// a killed send loses none; only a crash of the server itself can lose its last moments of
// counts. The status marks, the record of who was sent what, live in the status file and
// are not touched by this. True when the connection now commits so; false on any other
// database and when the server refused, in which case commits go on waiting as before.
bool CommitCountsWithoutDiskWait(platform::COdbcDatabase& database);

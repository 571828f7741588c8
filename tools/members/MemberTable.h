#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/COdbcDatabase.h"

// One row of a member table.
struct MemberRow
{
    std::string email;
    std::int32_t status = 0;
    std::string name;
    std::string date;
    std::int32_t received = 0;
};

// Creates the member table with its five columns and an index on VESK_EMAIL (without it every
// look-up scans the table). With replace, an existing table of that name is dropped first.
bool CreateMemberTable(platform::COdbcDatabase& database, const std::string& table, bool replace,
                       std::string& error);

// Inserts the rows in one transaction, many rows per statement.
bool InsertMembers(platform::COdbcDatabase& database, const std::string& table,
                   const std::vector<MemberRow>& rows, std::string& error);

// Reads members from CSV (RFC 4180 quoting, CR LF or LF). A first line naming columns
// (email, status, name, date, rcvd, with or without the VESK_ prefix) sets the column order;
// without one the order is email, name, status, date, rcvd. Missing fields keep their defaults.
bool ReadMembersCsv(const std::string& text, std::vector<MemberRow>& rows, std::string& error);

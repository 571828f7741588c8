#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "parlendo/CIconvConversion.h"
#include "parlendo/CMemberCsvReader.h"
#include "parlendo/CMemberIndex.h"
#include "parlendo/CMemberTable.h"

// One import of a CSV file of members into a list's table, in one transaction: every row is
// checked before it is written, and any failure of the data source or of the file leaves the
// table as it was. A member already in the table keeps its status whatever the file says (so a
// file from before someone unsubscribed cannot subscribe them again); its name is updated when
// the file gives one. New members get the file's status or 0, its date or today's, its count
// of received mailings or 0.
class CMemberImport
{
public:
    enum class Outcome
    {
        Done,            // committed (or, for a dry run, checked); rows may have been refused
        FileRefused,     // the file itself was refused: nothing written
        DataSourceFailed // the table refused a change or a read: nothing written
    };

    struct Counts
    {
        std::size_t added = 0;
        std::size_t updated = 0;   // existing members whose name changed
        std::size_t unchanged = 0; // existing members the file named without a change
        std::size_t refused = 0;
    };

    // `toList` converts UTF-8 to the list's CHARSET; `refuse` is told each refused row
    // ("line 7: ann@example: domain: not a host name").
    CMemberImport(CMemberTable& table, CIconvConversion& toList, std::string today,
                  std::function<void(const std::string&)> refuse);
    CMemberImport(const CMemberImport&) = delete;
    CMemberImport& operator=(const CMemberImport&) = delete;

    // Reads the file's rows after its header and imports them; a dry run checks and counts the
    // same but writes nothing. The reason of a failure is in `error`.
    Outcome Run(CMemberCsvReader& reader, bool dryRun, std::string& error);

    const Counts& Result() const { return m_counts; }

private:
    enum class Step
    {
        Taken,
        Refused,
        Failed // the data source failed
    };

    bool LoadTable(std::string& error);
    Step Take(const MemberCsvRow& row, bool dryRun, std::string& error);
    Step Refuse(const MemberCsvRow& row, const std::string& reason);
    bool ListText(const std::string& text, std::string& converted);

    CMemberTable& m_table;      // non-owning
    CIconvConversion& m_toList; // non-owning
    std::string m_strToday;
    std::function<void(const std::string&)> m_refuse;
    std::string m_strNotInCharset; // the reason for a text the list's CHARSET cannot hold
    CMemberIndex m_members;
    std::unique_ptr<CMemberInserter> m_pInserter;
    Counts m_counts;
};

#pragma once

#include <memory>
#include <string>

#include "config/ListInfo.h"

#include "parlendo/CMemberTable.h"
#include "parlendo/CToolContext.h"

// What the commands on a list's members start from: the settings, the list file, and the
// list's table on the settings' data source, open.
struct ListTable
{
    ListInfo list;
    std::unique_ptr<CMemberTable> table;
};

// Loads the settings and the list file and opens the list's table; with `mustExist`, the table
// must be there with the member columns. The exit code (ToolExit), the reason said when it is
// not kToolOk.
int OpenListTable(CToolContext& context, const std::string& listFile, bool mustExist,
                  ListTable& opened);

// The text that refuses a table of the list's name without all the member columns.
std::string OtherColumnsText(const std::string& table);

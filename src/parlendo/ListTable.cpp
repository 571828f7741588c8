/*
 * Takes a command from a list file's name to an open member table, in steps that each need the one
 * before: settings, list file, table name, data source, connection and, if asked for, the table's
 * columns. The first step that fails ends it with an exit code, which separates settings problems
 * from data source problems.
 */
#include "parlendo/ListTable.h"

#include "parlendo/ToolExit.h"
#include "parlendo/ToolText.h"

namespace
{

constexpr const char* kNoTable = "the list file %s names no member table ([DB] TABLE)";
constexpr const char* kNoDbLink = "the settings file %s names no data source (DBLINK)";
constexpr const char* kTableMissing =
    "there is no table %s in the data source; \"parlendo members create %s\" makes it";
constexpr const char* kTableOther =
    "the table %s has not all the member columns VESK_EMAIL, VESK_STATUS, VESK_NAME, "
    "VESK_DATE, VESK_RCVD";

} // namespace

std::string OtherColumnsText(const std::string& table)
{
    return FormatToolText(kTableOther, {table});
}

int OpenListTable(CToolContext& context, const std::string& listFile, bool mustExist,
                  ListTable& opened)
{
    if (!context.LoadSettings() || !context.LoadList(listFile, opened.list))
        return kToolSettings;
    if (opened.list.m_strTable.empty())
    {
        context.Complain(FormatToolText(kNoTable, {listFile}));
        return kToolSettings;
    }
    if (context.Settings().m_strDbLink.empty())
    {
        context.Complain(FormatToolText(kNoDbLink, {context.SettingsPath()}));
        return kToolSettings;
    }
    // The table object is stored before it is opened, so after a failure `opened` may be partly
    // filled; callers must go by the exit code.
    opened.table =
        std::make_unique<CMemberTable>(context.Settings().m_strDbLink, opened.list.m_strTable);
    std::string error;
    if (!opened.table->Open(error))
    {
        context.Complain(error);
        return kToolDataSource;
    }
    // Without `mustExist` the table's shape is not looked at, so kToolOk then says nothing about
    // whether the table exists or has the member columns.
    if (!mustExist)
        return kToolOk;
    switch (opened.table->Look())
    {
    case CMemberTable::Shape::Members:
        return kToolOk;
    case CMemberTable::Shape::Missing:
        context.Complain(FormatToolText(kTableMissing, {opened.list.m_strTable, listFile}));
        return kToolDataSource;
    case CMemberTable::Shape::OtherColumns:
        break;
    }
    context.Complain(OtherColumnsText(opened.list.m_strTable));
    return kToolDataSource;
}

#include "parlendo/MembersCommands.h"

void AddMembersCommands(CLI::App& parent, ToolAction& action)
{
    (void)parent;
    (void)action;
}

#include "parlendo/JobCommands.h"

void AddJobCommands(CLI::App& parent, ToolAction& action)
{
    (void)parent;
    (void)action;
}

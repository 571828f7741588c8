#include "parlendo/JobNewCommand.h"

void AddJobNewCommand(CLI::App& parent, ToolAction& action)
{
    (void)parent;
    (void)action;
}

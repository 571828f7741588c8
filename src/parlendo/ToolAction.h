#pragma once

#include <functional>

class CToolContext;

// What a subcommand does once the whole command line has been read: its exit code (ToolExit).
// Each subcommand's callback sets it; main runs it with the program's context.
using ToolAction = std::function<int(CToolContext&)>;

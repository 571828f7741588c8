#pragma once

#include <CLI/CLI.hpp>

#include "parlendo/ToolAction.h"

// parlendo job new: writes a message file and a job file into the outbox.
void AddJobNewCommand(CLI::App& parent, ToolAction& action);

#pragma once

#include <CLI/CLI.hpp>

#include "parlendo/ToolAction.h"

// parlendo returns LISTFILE [--dry-run]: reads the list's mailbox ([POP]) and the failure
// lists of its jobs, and applies the bounces, complaints and removal requests found there to
// the member table.
void AddReturnsCommand(CLI::App& parent, ToolAction& action);

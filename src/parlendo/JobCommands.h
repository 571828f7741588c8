#pragma once

#include <CLI/CLI.hpp>

#include "parlendo/ToolAction.h"

// The job subcommands that look at jobs: list, show, resume.
void AddJobCommands(CLI::App& parent, ToolAction& action);

#pragma once

#include <CLI/CLI.hpp>

#include "parlendo/ToolAction.h"

// The members subcommands: create, import, export, set, remove, list.
void AddMembersCommands(CLI::App& parent, ToolAction& action);

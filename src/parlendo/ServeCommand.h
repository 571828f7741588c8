#pragma once

#include <CLI/CLI.hpp>

#include "parlendo/ToolAction.h"

// parlendo serve: the one-click unsubscribe service behind the lists' UNSUBSCRIBE URLs.
void AddServeCommand(CLI::App& parent, ToolAction& action);

#pragma once

#include <string>
#include <vector>

#include "platform/PathSeparator.h"

namespace platform
{

// Makes the directory the process's current directory; false when it cannot be entered.
bool ChangeDirectory(const std::string& path);

// The process's current directory, without a trailing separator (empty on failure).
std::string CurrentDirectory();

// The names of the entries of a directory ("." and ".." left out), in no particular
// order. False when the directory cannot be read.
bool ListDirectory(const std::string& path, std::vector<std::string>& names);

} // namespace platform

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

// Creates the directory when it is missing (its parent must exist). False when it cannot be
// created, or when something other than a directory (a link included) has its name.
bool MakeDirectory(const std::string& path);

} // namespace platform

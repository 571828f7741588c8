#pragma once

#include <string>
#include <vector>

// The text of `format` with each "%s" in turn replaced by the next of `values` (a value is
// never searched for "%s" itself); "%s" left over stay as they are.
std::string FormatToolText(const char* format, const std::vector<std::string>& values);

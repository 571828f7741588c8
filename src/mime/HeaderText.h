#pragma once

#include <string>

// The value with every CR and LF turned into a blank, so that no value written into a header
// line can end that line and start another.
std::string OneLine(const std::string& value);

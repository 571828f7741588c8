#pragma once

#include <string>

namespace testsupport
{

// The whole file as bytes; empty when it cannot be read (the comparison that follows fails).
std::string ReadAll(const std::string& path);

} // namespace testsupport

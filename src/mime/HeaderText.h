#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The value with every CR and LF turned into a blank, so that no value written into a header
// line can end that line and start another.
std::string OneLine(const std::string& value);

// The pieces joined into one text.
std::string Concat(std::initializer_list<std::string_view> pieces);

#pragma once

#include <string>

// Writes name as a quoted SQL identifier: the driver's quote character around it and doubled
// inside, so that text from a settings file or a command line can only ever name an object.
// A driver that cannot quote (quote empty or a blank) gets plain names of letters, digits and
// '_' only. False for names that cannot be made safe (empty, NUL inside).
bool QuoteIdentifier(const std::string& name, const std::string& quote, std::string& quoted);

#pragma once

#include <string>

// The connection string with the value of every PWD or PASSWORD attribute (keys matched
// without regard to case, values plain or in braces) replaced by "***", so that it can be
// shown or logged. Everything else is kept as it was.
std::string MaskConnectionSecrets(const std::string& connectionString);

// The message shown when the data source cannot be opened: "Could not open ODBC DSN=%s.\n\n"
// with the masked connection string.
std::string DataSourceOpenFailureMessage(const std::string& connectionString);

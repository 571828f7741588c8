#pragma once

// The ODBC C API as the platform layer uses it. Only src/platform/*.cpp include this file:
// the Windows headers must precede sql.h there, and nothing above the platform layer sees
// either.

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <string>

namespace platform
{

inline bool OdbcSucceeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Every diagnostic record of the handle as "[SQLSTATE] message" lines joined by "; ",
// for the run log. Empty when the driver left none.
std::string OdbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// The diagnostics of the handle, or the fallback text when the driver left none.
std::string OdbcErrorText(SQLSMALLINT handleType, SQLHANDLE handle, const char* fallback);

} // namespace platform

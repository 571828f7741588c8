#include "platform/OdbcApi.h"

namespace platform
{

namespace
{

// Diagnostic messages are at most SQL_MAX_MESSAGE_LENGTH bytes by the ODBC standard;
// drivers here stay far below this.
constexpr SQLSMALLINT kDiagnosticMessageBytes = 1024;
// A misbehaving driver could report records without end; the log needs only the first few.
constexpr SQLSMALLINT kMaxDiagnosticRecords = 8;

} // namespace

std::string OdbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle)
{
    std::string text;
    if (handle == SQL_NULL_HANDLE)
        return text;
    for (SQLSMALLINT record = 1; record <= kMaxDiagnosticRecords; ++record)
    {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER nativeError = 0;
        SQLCHAR message[kDiagnosticMessageBytes] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRec(handleType, handle, record, state, &nativeError, message,
                                           kDiagnosticMessageBytes, &length);
        if (!OdbcSucceeded(rc))
            break;
        if (!text.empty())
            text += "; ";
        text += "[";
        text += reinterpret_cast<const char*>(state);
        text += "] ";
        text += reinterpret_cast<const char*>(message);
    }
    return text;
}

std::string OdbcErrorText(SQLSMALLINT handleType, SQLHANDLE handle, const char* fallback)
{
    std::string text = OdbcDiagnostics(handleType, handle);
    return text.empty() ? std::string(fallback) : text;
}

} // namespace platform

/*
 * Makes one blocking GET through WinHTTP, going from session to connection to request, then
 * reading the status and the body in chunks. Each handle is opened only if the one before it
 * exists, so a failure at any stage falls through to the single test on the request and returns
 * status 0.
 */
#include "support/HttpGet.h"

#include <memory>

#include <windows.h>

#include <winhttp.h>

namespace testsupport
{

namespace
{

// Far more than a loopback request needs; only a server that never answers reaches it.
constexpr int kRequestMs = 60000;
// Bytes of the body read at a time.
constexpr DWORD kReadChunk = 4096;

struct CloseInternet
{
    // Called only for a non-null handle, as unique_ptr skips its deleter on null. The owners in
    // HttpGet are destroyed in reverse order: request, connection, session.
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetPtr = std::unique_ptr<void, CloseInternet>;

// Widens char by char without decoding, so it is right only for ASCII text.
std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

} // namespace

HttpReply HttpGet(int port, const std::string& target)
{
    HttpReply reply;
    InternetPtr session(::WinHttpOpen(L"test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
    if (session)
        ::WinHttpSetTimeouts(session.get(), kRequestMs, kRequestMs, kRequestMs, kRequestMs);
    InternetPtr connection(
        session ? ::WinHttpConnect(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0)
                : nullptr);
    const std::wstring object = Wide(target);
    InternetPtr request(connection ? ::WinHttpOpenRequest(connection.get(), L"GET", object.c_str(),
                                                          nullptr, WINHTTP_NO_REFERER,
                                                          WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                   : nullptr);
    DWORD status = 0;
    DWORD size = sizeof status;
    // The order matters: the headers can be queried only once the response has been received, and
    // || stops at the first call that fails.
    if (!request ||
        !::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr) ||
        !::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX))
        return reply;
    reply.status = static_cast<long>(status);
    char buffer[kReadChunk];
    DWORD got = 0;
    // A successful read of 0 bytes marks the end of the body. A failed read also ends the loop,
    // keeping the status and what was read so far.
    while (::WinHttpReadData(request.get(), buffer, sizeof buffer, &got) && got > 0)
        reply.body.append(buffer, got);
    return reply;
}

} // namespace testsupport

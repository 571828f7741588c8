#pragma once

#include <string>

namespace testsupport
{

// The answer to a GET: its status (0 when none came) and body.
struct HttpReply
{
    long status = 0;
    std::string body;
};

// A GET of the target (path and query) at 127.0.0.1 and the port, through the system's own HTTP
// client as a browser would send it: libcurl on POSIX, WinHTTP on Windows. No proxy is asked,
// and the request gives up after a minute.
HttpReply HttpGet(int port, const std::string& target);

} // namespace testsupport

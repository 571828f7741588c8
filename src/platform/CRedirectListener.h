#pragma once

// The one-shot listener on the loopback address that takes the redirect of an OAuth sign-in
// page back from the browser (RFC 8252 section 7.3), on the program's own sockets: listening on
// a loopback port needs no rights on any system.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/Socket.h"

namespace platform
{

// Listens on 127.0.0.1 at a port the system picks, for one HTTP request to the redirect path.
// It serves the few connections a browser opens at once, reads no more of each than its
// request head, and stops listening once the redirect has been answered.
class CRedirectListener
{
public:
    CRedirectListener();
    ~CRedirectListener();
    CRedirectListener(const CRedirectListener&) = delete;
    CRedirectListener& operator=(const CRedirectListener&) = delete;

    // Starts listening; false with the reason in `error`.
    bool Listen(std::string& error);
    // The port listened on, once Listen succeeded.
    int Port() const;
    // Waits for a GET to `path` (such as "/callback"); its query parameters, percent-decoded,
    // in `params`. The browser is answered with a small HTML page that shows `pageText`
    // (HTML-escaped here). Requests to other paths are answered 404 and waited past. False on
    // time-out, cancel or failure, with the reason in `error`.
    bool WaitForRedirect(const std::string& path, const std::string& pageText, unsigned timeoutMs,
                         const CancelCheck& cancel, std::map<std::string, std::string>& params,
                         std::string& error);

    // What the caller makes of one redirect before the browser is answered: whether it ends
    // the wait (a redirect of another sign-in does not), and the text of the page the browser
    // then shows, so that the page can tell the real outcome.
    struct Verdict
    {
        bool done = true;
        std::string pageText;
    };
    using Judge = std::function<Verdict(const std::map<std::string, std::string>& params)>;
    // As above, with each redirect's page and end judged by `judge`; `params` holds the
    // query of the redirect that ended the wait.
    bool WaitForRedirect(const std::string& path, const Judge& judge, unsigned timeoutMs,
                         const CancelCheck& cancel, std::map<std::string, std::string>& params,
                         std::string& error);

private:
    struct State;
    std::unique_ptr<State> m_pState;
};

} // namespace platform

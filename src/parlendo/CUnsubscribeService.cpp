/*
 * Takes a parsed request through a fixed series of checks and returns the page for the first one
 * that fails, or does what the link asks. The path and method come first, then what the listener
 * refused, then the list, then the token, which can be checked only with that list's key. The
 * change itself and the log are callbacks given to the constructor. The served lists are held by
 * reference and must outlive the service.
 */
#include "parlendo/CUnsubscribeService.h"

#include <utility>

#include "parlendo/LinkToken.h"
#include "parlendo/ToolText.h"
#include "parlendo/UnsubscribePages.h"
#include "parlendo/UnsubscribeRequest.h"

namespace
{

// What every answer carries: the pages hold a member's address and the URL a token, so
// nothing is kept by caches or handed on as a referrer, and nothing but the page's own form
// may run (RFC 9111 section 5.2.2.5; W3C Referrer Policy; W3C Content Security Policy 3).
const HttpFields kPageHeaders = {
    {"Cache-Control", "no-store"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy",
     "default-src 'none'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
};
// The methods the one path takes (RFC 9110 section 15.5.6: a 405 lists them).
constexpr const char* kAllowedMethods = "GET, HEAD, POST";

constexpr const char* kUnsubscribed = "unsubscribed %s from list %s (%s): status %s";
constexpr const char* kNoChange = "%s on list %s (%s): no subscribed member, nothing changed";
constexpr const char* kNotNow =
    "could not unsubscribe %s from list %s (%s) for now, answered 503: %s";
constexpr const char* kWrongToken = "refused a link for %s on list %s (%s): not its token";

// Builds each answer of the service, so that no page goes out without the common headers.
HttpAnswer Page(int status, std::string body)
{
    HttpAnswer answer;
    answer.status = status;
    answer.contentType = kPageType;
    answer.body = std::move(body);
    answer.headers = kPageHeaders;
    return answer;
}

// Maps the listener's reason to a status. The switch has no default, so a compiler can warn when a
// new reason is added without a case; Nothing, or a value outside the enum, ends as a plain 400.
HttpAnswer Refusal(HttpRequest::Refused refused)
{
    switch (refused)
    {
    case HttpRequest::Refused::BodyTooLarge:
        return Page(413, ErrorPage("Request too large", "The request's body is too large."));
    case HttpRequest::Refused::TooManyHeaders:
        return Page(431,
                    ErrorPage("Too many header fields", "The request has too many header fields."));
    case HttpRequest::Refused::BodyNotAForm:
        return Page(415, ErrorPage("Not a form", "The request's body is not a form."));
    case HttpRequest::Refused::Nothing:
        break;
    }
    return Page(400, ErrorPage("Bad request", "The request cannot be read."));
}

} // namespace

CUnsubscribeService::CUnsubscribeService(const CServedLists& lists, Unsubscribe unsubscribe,
                                         Note note)
    : m_lists(lists), m_unsubscribe(std::move(unsubscribe)), m_note(std::move(note))
{
}

HttpAnswer CUnsubscribeService::Answer(const HttpRequest& request) const
{
    using Kind = UnsubscribeRequest::Kind;
    const UnsubscribeRequest link = InterpretRequest(request);
    // 1. What is not a request of the one URL.
    if (link.kind == Kind::NotFound)
        return Page(404, ErrorPage("Not found", "There is no page at this address."));
    if (link.kind == Kind::MethodNotAllowed)
    {
        HttpAnswer answer =
            Page(405, ErrorPage("Method not allowed", "This address takes GET and POST only."));
        // Added after the common headers, which stay in place.
        answer.headers.emplace_back("Allow", kAllowedMethods);
        return answer;
    }
    if (request.refused != HttpRequest::Refused::Nothing)
        return Refusal(request.refused);

    // 2. A link the list wrote for this address, or none.
    const CServedLists::List* list = link.complete ? m_lists.Find(link.listId) : nullptr;
    // An incomplete link and an unknown list get the same page as a wrong token below, so the
    // answer does not tell which part was wrong.
    if (list == nullptr)
        return Page(400, InvalidLinkPage());
    if (!IsLinkToken(list->key, link.email, link.token))
    {
        // Only a one-click request leaves a line in the log; opening a link with a wrong token in
        // a browser is refused without one.
        if (link.kind == Kind::OneClick)
            m_note(FormatToolText(kWrongToken, {link.email, list->listId, list->file}));
        return Page(400, InvalidLinkPage());
    }

    // 3. What the link asks.
    switch (link.kind)
    {
    case Kind::Show:
        return Page(200, ConfirmPage(list->name, link.email));
    case Kind::OneClick:
        return OneClick(*list, link.email);
    // The link holds, but the request is neither a view nor a one-click post, so it is refused and
    // nothing changes.
    default:
        return Page(400, NotOneClickPage());
    }
}

HttpAnswer CUnsubscribeService::OneClick(const CServedLists::List& list,
                                         const std::string& address) const
{
    // The callback runs before the answer is built, so the success page is sent only once the
    // change is reported done.
    const CMemberUnsubscriber::Outcome outcome = m_unsubscribe(list, address);
    if (!outcome.done)
    {
        // The cause goes to the log only; the client sees a general page and the time to wait.
        m_note(FormatToolText(kNotNow, {address, list.listId, list.file, outcome.error}));
        HttpAnswer answer = Page(503, TryLaterPage());
        answer.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
        return answer;
    }
    // Whether any row changed is not looked at here, which keeps the answer the same for members
    // and others. Nor is a success noted here; ChangeLines words those lines.
    return Page(200, UnsubscribedPage(list.name));
}

std::vector<std::string>
CUnsubscribeService::ChangeLines(const CServedLists::List& list, const std::string& address,
                                 const CMemberUnsubscriber::Outcome& outcome)
{
    std::vector<std::string> lines;
    // An outcome without changes still gives one line, so the result is never empty.
    if (outcome.changed.empty())
        lines.push_back(FormatToolText(kNoChange, {address, list.listId, list.file}));
    // One line per changed row, with the address as stored, which may be written differently from
    // the one in the link.
    for (const CMemberUnsubscriber::Change& change : outcome.changed)
        lines.push_back(FormatToolText(
            kUnsubscribed, {change.stored, list.listId, list.file, std::to_string(change.status)}));
    return lines;
}

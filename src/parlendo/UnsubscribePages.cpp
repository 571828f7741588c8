/*
 * Builds the service's HTML answers by filling fixed templates with FormatToolText. The public
 * functions each choose a title and a body and hand them to Page, which puts them into the common
 * frame. Page escapes the title, while the body is taken as finished HTML, so whoever builds a
 * body escapes the values that go into it.
 */
#include "parlendo/UnsubscribePages.h"

#include "content/Personalise.h"

#include "parlendo/ToolText.h"

namespace
{

// The frame of every page: the title (twice: in the head and as the heading) and the body.
constexpr const char* kPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"robots\" content=\"noindex\">\n"
    "<title>%s</title>\n"
    "</head>\n"
    "<body>\n"
    "<h1>%s</h1>\n"
    "%s"
    "</body>\n"
    "</html>\n";

constexpr const char* kConfirmTitle = "Unsubscribe from %s";
// Takes the list's name first, then the address. The hidden field must match kOneClickField and
// kOneClickValue, or the button's POST would be read as NotOneClick.
constexpr const char* kConfirmBody =
    "<p>Stop sending the messages of %s to <strong>%s</strong>?</p>\n"
    "<form method=\"post\">\n"
    "<input type=\"hidden\" name=\"List-Unsubscribe\" value=\"One-Click\">\n"
    "<button type=\"submit\" id=\"unsubscribe\">Unsubscribe</button>\n"
    "</form>\n";
constexpr const char* kUnsubscribedTitle = "Unsubscribed";
constexpr const char* kUnsubscribedBody =
    "<p>This address will receive no more messages of %s.</p>\n";
constexpr const char* kInvalidTitle = "This link is not valid";
constexpr const char* kInvalidBody =
    "<p>The unsubscribe link is incomplete or has been changed. Please use the link of a "
    "message of the list exactly as it came.</p>\n";
constexpr const char* kNotOneClickTitle = "Nothing was changed";
constexpr const char* kNotOneClickBody =
    "<p>A request to unsubscribe posts List-Unsubscribe=One-Click. Please use the button of "
    "the page the link opens.</p>\n";
constexpr const char* kTryLaterTitle = "Please try again later";
constexpr const char* kTryLaterBody =
    "<p>The list cannot record your request at the moment. Please try again in a few "
    "minutes.</p>\n";
constexpr const char* kParagraph = "<p>%s</p>\n";

// `title` is plain text and `body` is HTML that goes in unchanged. Passing an already escaped
// title would escape it twice.
std::string Page(const std::string& title, const std::string& body)
{
    const std::string escaped = EscapeHtml(title);
    // The values are in the order of the frame's places: head, heading, body. A "%s" within a
    // value is not filled in, so a list name containing one cannot shift the rest.
    return FormatToolText(kPage, {escaped, escaped, body});
}

} // namespace

std::string ConfirmPage(const std::string& listName, const std::string& address)
{
    // The name goes raw into the title, which Page escapes, but escaped into the body, which Page
    // leaves alone.
    return Page(FormatToolText(kConfirmTitle, {listName}),
                FormatToolText(kConfirmBody, {EscapeHtml(listName), EscapeHtml(address)}));
}

std::string UnsubscribedPage(const std::string& listName)
{
    return Page(kUnsubscribedTitle, FormatToolText(kUnsubscribedBody, {EscapeHtml(listName)}));
}

std::string InvalidLinkPage()
{
    return Page(kInvalidTitle, kInvalidBody);
}

std::string NotOneClickPage()
{
    return Page(kNotOneClickTitle, kNotOneClickBody);
}

std::string TryLaterPage()
{
    return Page(kTryLaterTitle, kTryLaterBody);
}

std::string ErrorPage(const std::string& title, const std::string& text)
{
    // The same split as in ConfirmPage: title raw, text escaped.
    return Page(title, FormatToolText(kParagraph, {EscapeHtml(text)}));
}

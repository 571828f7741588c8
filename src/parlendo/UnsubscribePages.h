#pragma once

#include <string>

// The pages of the unsubscribe service, small HTML documents in UTF-8 that need nothing else
// (no script, style sheet or image), so that they show alike in every browser and mail client.

// The media type of every page.
inline constexpr const char* kPageType = "text/html; charset=utf-8";

// The answer to a GET of a valid link: the list's name and the address, and one button that
// POSTs List-Unsubscribe=One-Click to the very URL of the page (a form without an action).
std::string ConfirmPage(const std::string& listName, const std::string& address);
// The answer to a one-click POST of a valid link, whether or not the address was a member.
std::string UnsubscribedPage(const std::string& listName);
// A link that is incomplete, names no list served or carries a token that is not its own.
std::string InvalidLinkPage();
// A POST of the URL without List-Unsubscribe=One-Click.
std::string NotOneClickPage();
// The member table could not be written for now.
std::string TryLaterPage();
// The short page of an error answer: its title and one sentence.
std::string ErrorPage(const std::string& title, const std::string& text);

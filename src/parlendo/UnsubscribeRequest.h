#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "parlendo/HttpExchange.h"

// What a request to the unsubscribe service asks, read from its method, path, query and form
// alone (no list or member is looked at here).
//
// The service's one URL form, which a list's UNSUBSCRIBE target fills for each member:
//   <site>/unsubscribe?list=[LIST]&email=[EMAIL]&token=[TOKEN]
// A one-click client (RFC 8058 section 3.1) POSTs "List-Unsubscribe=One-Click" to that very
// URL, so the link's arguments always arrive in the query, whatever the method.

// The path the service answers on; every other path is not found.
inline constexpr std::string_view kUnsubscribePath = "/unsubscribe";
// The query's arguments.
inline constexpr std::string_view kListArgument = "list";
inline constexpr std::string_view kEmailArgument = "email";
inline constexpr std::string_view kTokenArgument = "token";
// The form field of a one-click POST and its only value (RFC 8058 section 3.1).
inline constexpr std::string_view kOneClickField = "List-Unsubscribe";
inline constexpr std::string_view kOneClickValue = "One-Click";

struct UnsubscribeRequest
{
    enum class Kind
    {
        Show,            // GET or HEAD: the page with the button, never a change
        OneClick,        // POST with List-Unsubscribe=One-Click: unsubscribe now
        NotOneClick,     // POST without it
        NotFound,        // another path
        MethodNotAllowed // another method
    };
    Kind kind = Kind::NotFound;
    // The link's arguments. `complete` is false when email or token is missing, or when any of
    // the three is given more than once: such a link is not one a list wrote.
    bool complete = false;
    std::optional<std::string> listId; // none: the link names no list
    std::string email;
    std::string token;
};

UnsubscribeRequest InterpretRequest(const HttpRequest& request);

// True when the form holds exactly one List-Unsubscribe field and its value is One-Click.
bool IsOneClickForm(const HttpFields& form);

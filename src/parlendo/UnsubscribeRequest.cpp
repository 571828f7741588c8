/*
 * Sorts a parsed HTTP request into what it asks for and copies the link's arguments out of the
 * query. KindOf decides from path, method and form, and InterpretRequest then checks the
 * arguments. The two results are independent, so a caller has to look at both `kind` and
 * `complete`.
 */
#include "parlendo/UnsubscribeRequest.h"

#include <algorithm>

namespace
{

// The values of `name` among the fields.
std::size_t Count(const HttpFields& fields, std::string_view name)
{
    return static_cast<std::size_t>(std::count_if(
        fields.begin(), fields.end(), [name](const auto& field) { return field.first == name; }));
}

// Points into `fields`, so it holds only as long as they do. Null when the name is absent, the
// first value when it is repeated.
const std::string* Value(const HttpFields& fields, std::string_view name)
{
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [name](const auto& field) { return field.first == name; });
    return found == fields.end() ? nullptr : &found->second;
}

UnsubscribeRequest::Kind KindOf(const HttpRequest& request)
{
    using Kind = UnsubscribeRequest::Kind;
    // The path comes first: a DELETE of another path is NotFound, not MethodNotAllowed.
    if (request.path != kUnsubscribePath)
        return Kind::NotFound;
    if (request.method == "GET" || request.method == "HEAD")
        return Kind::Show;
    if (request.method == "POST")
        return IsOneClickForm(request.form) ? Kind::OneClick : Kind::NotOneClick;
    return Kind::MethodNotAllowed;
}

} // namespace

bool IsOneClickForm(const HttpFields& form)
{
    const std::string* value = Value(form, kOneClickField);
    return value != nullptr && *value == kOneClickValue && Count(form, kOneClickField) == 1;
}

UnsubscribeRequest InterpretRequest(const HttpRequest& request)
{
    UnsubscribeRequest interpreted;
    interpreted.kind = KindOf(request);
    const HttpFields& query = request.query;
    // An absent list is allowed and leaves listId unset, but email and token must each be there
    // exactly once. On this early return the kind is already set and the arguments stay empty.
    if (Count(query, kListArgument) > 1 || Count(query, kEmailArgument) != 1 ||
        Count(query, kTokenArgument) != 1)
        return interpreted;
    interpreted.complete = true;
    if (const std::string* list = Value(query, kListArgument))
        interpreted.listId = *list;
    // The counts above guarantee that neither pointer is null.
    interpreted.email = *Value(query, kEmailArgument);
    interpreted.token = *Value(query, kTokenArgument);
    return interpreted;
}

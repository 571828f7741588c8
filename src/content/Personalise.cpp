#include "content/Personalise.h"

#include <functional>
#include <string_view>
#include <utility>

namespace
{
constexpr std::string_view kNamePlaceholder = "[NAME]";
constexpr std::string_view kEmailPlaceholder = "[EMAIL]";

// Every occurrence, found left to right without overlapping, replaced at once: the
// inserted text is never searched again.
std::string ReplaceAll(const std::string& text, std::string_view placeholder,
                       const std::string& value)
{
    std::string result;
    result.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, from))
    {
        result.append(text, from, at - from);
        result += value;
        from = at + placeholder.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}

// The pieces of `text` between its link placeholders, each personalised by `personalise`,
// joined by `link`; without a link, the whole text personalised.
std::string JoinAroundLink(const std::string& text, const std::string& link,
                           const std::function<std::string(std::string)>& personalise)
{
    if (link.empty())
        return personalise(text);
    std::string result;
    size_t from = 0;
    for (size_t at = text.find(kUnsubscribeLinkPlaceholder); at != std::string::npos;
         at = text.find(kUnsubscribeLinkPlaceholder, from))
    {
        result += personalise(text.substr(from, at - from));
        result += link;
        from = at + kUnsubscribeLinkPlaceholder.size();
    }
    result += personalise(text.substr(from));
    return result;
}
} // namespace

std::string Personalise(std::string text, std::string address, std::string name)
{
    return ReplaceAll(ReplaceAll(text, kNamePlaceholder, name), kEmailPlaceholder, address);
}

std::string PersonaliseHtml(std::string text, std::string address, std::string name)
{
    return Personalise(std::move(text), EscapeHtml(address), EscapeHtml(name));
}

std::string PersonaliseWithLink(const std::string& text, const std::string& address,
                                const std::string& name, const std::string& link)
{
    return JoinAroundLink(text, link,
                          [&address, &name](std::string piece)
                          { return Personalise(std::move(piece), address, name); });
}

std::string PersonaliseHtmlWithLink(const std::string& text, const std::string& address,
                                    const std::string& name, const std::string& link)
{
    return JoinAroundLink(text, EscapeHtml(link),
                          [&address, &name](std::string piece)
                          { return PersonaliseHtml(std::move(piece), address, name); });
}

std::string EscapeHtml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

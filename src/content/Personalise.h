#pragma once

#include <string>
#include <string_view>

// The recipient's copy of a text: every "[NAME]" replaced by `name`, then every "[EMAIL]"
// of the result by `address` (so an "[EMAIL]" inside the name becomes the address, a
// "[NAME]" inside the address stays). Case-sensitive, no escaping of any kind.
std::string Personalise(std::string text, std::string address, std::string name);

// The same for an HTML text: the name and the address are inserted HTML-escaped ("&", "<",
// ">", '"' and "'" as character references, as template engines escape data), so that markup
// in a member's name shows as text instead of becoming part of the page.
std::string PersonaliseHtml(std::string text, std::string address, std::string name);

// The placeholder of the member's unsubscribe link in the bodies (case-sensitive).
inline constexpr std::string_view kUnsubscribeLinkPlaceholder = "[UNSUBSCRIBE]";

// Personalise, and every "[UNSUBSCRIBE]" of `text` itself replaced by `link`. The text is cut
// at those placeholders first, each piece personalised on its own and the link put between
// the pieces, so that the link goes in after the name and the address: an "[UNSUBSCRIBE]" in
// a name stays text, and the link's own text is never searched. An empty `link` leaves the
// placeholders as they are: the text is then exactly Personalise's.
std::string PersonaliseWithLink(const std::string& text, const std::string& address,
                                const std::string& name, const std::string& link);

// The same for an HTML text, the link HTML-escaped as well ("&" of its query as "&amp;"), as
// fits both an attribute value and the text of an element.
std::string PersonaliseHtmlWithLink(const std::string& text, const std::string& address,
                                    const std::string& name, const std::string& link);

// The text with "&", "<", ">", '"' and "'" written as HTML character references.
std::string EscapeHtml(const std::string& text);

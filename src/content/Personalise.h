#pragma once

#include <string>

// The recipient's copy of a text: every "[NAME]" replaced by `name`, then every "[EMAIL]"
// of the result by `address` (so an "[EMAIL]" inside the name becomes the address, a
// "[NAME]" inside the address stays). Case-sensitive, no escaping of any kind.
std::string Personalise(std::string text, std::string address, std::string name);

// The same for an HTML text: the name and the address are inserted HTML-escaped ("&", "<",
// ">", '"' and "'" as character references, as template engines escape data), so that markup
// in a member's name shows as text instead of becoming part of the page.
std::string PersonaliseHtml(std::string text, std::string address, std::string name);

// The text with "&", "<", ">", '"' and "'" written as HTML character references.
std::string EscapeHtml(const std::string& text);

#pragma once

#include <string>

// SMTP transparency (RFC 5321 section 4.5.2): every line that begins with "." gets one more
// "." in front. A line begins at the start of the text and after every LF.
std::string StuffDots(const std::string& text);

#pragma once

#include <string>

// The recipient's copy of a text: every "[NAME]" replaced by `name`, then every "[EMAIL]"
// of the result by `address` (so an "[EMAIL]" inside the name becomes the address, a
// "[NAME]" inside the address stays). Case-sensitive, no escaping of any kind.
std::string Personalise(std::string text, std::string address, std::string name);

#pragma once

// The browser of the signed-in desktop user, for the sign-in page of an OAuth provider.

#include <string>

namespace platform
{

// Opens the address in the default browser (xdg-open on POSIX, ShellExecute on Windows),
// without a shell between. False when there is no browser to open it (a headless machine).
bool OpenInBrowser(const std::string& url);

} // namespace platform

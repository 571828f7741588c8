#pragma once

#include <string>

namespace platform
{

enum class MessageButtons
{
    Ok,
    YesNo,
};

enum class MessageIcon
{
    None,
    Information,
    Warning,
    Error,
    Question,
};

enum class MessageAnswer
{
    Ok,
    Yes,
    No,
};

// A native window that owns a message box (an HWND on Windows); nullptr for none.
using NativeWindow = void*;

// Shows a modal message box and answers the button chosen.
// Windows: MessageBoxW, owned by `owner` (nullptr: no owner, e.g. before the window exists),
// with the texts converted from `charset` (the list's CHARSET; empty: the system's ANSI code
// page, as before a list is known).
// POSIX: there is no desktop to show it on; "<caption>: <text>" goes to standard error and a
// Yes/No question answers No, the choice that changes nothing.
MessageAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                             MessageButtons buttons, MessageIcon icon, NativeWindow owner = nullptr,
                             const std::string& charset = {});

} // namespace platform

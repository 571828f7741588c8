#include "platform/MessageBox.h"

#include <windows.h>

namespace platform
{

namespace
{

UINT IconFlag(MessageIcon icon)
{
    switch (icon)
    {
    case MessageIcon::Information:
        return MB_ICONINFORMATION;
    case MessageIcon::Warning:
        return MB_ICONWARNING;
    case MessageIcon::Error:
        return MB_ICONERROR;
    case MessageIcon::Question:
        return MB_ICONQUESTION;
    case MessageIcon::None:
        break;
    }
    return 0;
}

} // namespace

MessageAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                             MessageButtons buttons, MessageIcon icon, NativeWindow owner)
{
    const UINT flags = (buttons == MessageButtons::YesNo ? MB_YESNO : MB_OK) | IconFlag(icon);
    const int chosen = MessageBoxA(static_cast<HWND>(owner), text.c_str(), caption.c_str(), flags);
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    // A box that could not be shown (0) counts as No: nothing is changed without a Yes.
    return chosen == IDYES ? MessageAnswer::Yes : MessageAnswer::No;
}

} // namespace platform

#include "platform/MessageBox.h"

#include <windows.h>

#include "platform/WideText.h"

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

// The text as the box shows it: from the list's charset, or before a list is known from the
// ANSI code page (what MessageBoxA would have used).
std::wstring BoxText(const std::string& text, const std::string& charset)
{
    std::u16string wide;
    if (charset.empty() && !DecodeCodePage(text, CP_ACP, wide))
        wide = WideTextFrom(text, {});
    else if (!charset.empty())
        wide = WideTextFrom(text, charset);
    return std::wstring(wide.begin(), wide.end());
}

} // namespace

MessageAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                             MessageButtons buttons, MessageIcon icon, NativeWindow owner,
                             const std::string& charset)
{
    const UINT flags = (buttons == MessageButtons::YesNo ? MB_YESNO : MB_OK) | IconFlag(icon);
    const int chosen = MessageBoxW(static_cast<HWND>(owner), BoxText(text, charset).c_str(),
                                   BoxText(caption, charset).c_str(), flags);
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    // A box that could not be shown (0) counts as No: nothing is changed without a Yes.
    return chosen == IDYES ? MessageAnswer::Yes : MessageAnswer::No;
}

} // namespace platform

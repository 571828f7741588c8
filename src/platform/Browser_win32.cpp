#include "platform/Browser.h"

#include <string>

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "platform/UrlEncoding.h"
#include "platform/WideText.h"

namespace platform
{

namespace
{

std::wstring Wide(const std::string& utf8)
{
    const std::u16string wide = WideTextFrom(utf8, "utf-8");
    return std::wstring(wide.begin(), wide.end());
}

} // namespace

bool OpenInBrowser(const std::string& url)
{
    // Only a web address: the shell would open a file or start a program for anything else.
    if (!(HasScheme(url, "https") || HasScheme(url, "http")))
        return false;
    // Shell handlers may use COM; initialised for this call as ShellExecute asks.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring address = Wide(url);
    const HINSTANCE opened =
        ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com))
        ::CoUninitialize();
    // ShellExecute's result is an error code when at most 32.
    return reinterpret_cast<INT_PTR>(opened) > 32;
}

} // namespace platform

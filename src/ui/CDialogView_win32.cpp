#include "ui/CDialogView_win32.h"

#include <algorithm>
#include <vector>

#include <windows.h>

#include <commctrl.h>

#include "ui/SendDialogIds.h"

namespace
{

// Private message that carries an operation from another thread to the user-interface
// thread; lParam points at the std::function to run.
constexpr UINT kRunOnUiMessage = WM_APP + 1;
// Size of the first buffer for reading a log row back; it doubles up to the limit below.
constexpr int kRowTextFirstBuffer = 512;
// Longest log row read back, in bytes: far beyond any log line the run writes.
constexpr int kRowTextLimit = 1 << 20;
// Edge of the small icon, in pixels.
constexpr int kSmallIconSize = 16;
// Edge of the large icon, in pixels.
constexpr int kLargeIconSize = 32;

HICON LoadIconImage(int size)
{
    return static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_SEND),
                                         IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

bool IsBandControl(int id)
{
    return id == IDC_SEND_LIST_LABEL || id == IDC_SEND_LIST_NAME || id == IDC_SEND_SUBJECT_LABEL ||
           id == IDC_SEND_SUBJECT;
}

} // namespace

// The dialog procedure, with access to the view's handlers.
struct CDialogViewAccess
{
    static INT_PTR CALLBACK DialogProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        if (msg == WM_INITDIALOG)
        {
            auto* view = reinterpret_cast<CDialogView*>(lParam);
            SetWindowLongPtrA(wnd, DWLP_USER, lParam);
            // The thread first: other threads read it once they see the window.
            view->m_nUiThread = GetCurrentThreadId();
            view->m_hWnd = wnd;
            view->SetUpWindow();
            if (view->m_handlers.onInit)
                view->m_handlers.onInit();
            return TRUE; // focus as the system chooses
        }
        auto* view = reinterpret_cast<CDialogView*>(GetWindowLongPtrA(wnd, DWLP_USER));
        if (view == nullptr)
            return FALSE;
        return Handle(*view, wnd, msg, wParam, lParam);
    }

    static INT_PTR Handle(CDialogView& view, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        switch (msg)
        {
        case kRunOnUiMessage:
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            return TRUE;
        case WM_COMMAND:
            // Enter and Escape are not handled: an active run stops only through Abort.
            if (LOWORD(wParam) == IDC_SEND_ABORT && HIWORD(wParam) == BN_CLICKED)
                view.CloseRequest();
            return TRUE;
        case WM_CLOSE:
            view.CloseRequest();
            return TRUE;
        case WM_TIMER:
            if (wParam != CDialogView::kFinishTimerId)
                return FALSE;
            // Once only: the files are moved once and the dialog ends once.
            KillTimer(wnd, CDialogView::kFinishTimerId);
            if (view.m_handlers.onFinish)
                view.m_handlers.onFinish();
            ::EndDialog(wnd, CDialogView::kResultDone);
            return TRUE;
        case WM_ERASEBKGND:
            SetWindowLongPtrA(wnd, DWLP_MSGRESULT,
                              view.PaintBackground(reinterpret_cast<HDC>(wParam)));
            return TRUE;
        case WM_PAINT:
            return view.PaintMinimised() ? TRUE : FALSE;
        case WM_CTLCOLORSTATIC:
            return reinterpret_cast<INT_PTR>(view.BandControlColour(
                reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(view.m_hSmallIcon);
        case WM_DESTROY:
            view.m_hWnd = nullptr;
            return FALSE;
        default:
            return FALSE;
        }
    }
};

CDialogView::CDialogView()
    : m_hIcon(LoadIconImage(kLargeIconSize)), m_hSmallIcon(LoadIconImage(kSmallIconSize))
{
}

CDialogView::~CDialogView()
{
    if (m_hIcon != nullptr)
        DestroyIcon(m_hIcon);
    if (m_hSmallIcon != nullptr)
        DestroyIcon(m_hSmallIcon);
}

int CDialogView::RunModal(Handlers handlers)
{
    m_handlers = std::move(handlers);
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&controls);
    const INT_PTR result =
        DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SEND_PROGRESS), nullptr,
                        &CDialogViewAccess::DialogProc, reinterpret_cast<LPARAM>(this));
    m_hWnd = nullptr;
    return static_cast<int>(result);
}

void CDialogView::SetUpWindow()
{
    HWND wnd = m_hWnd;
    SetWindowTextA(wnd, kCaption);
    SendMessageA(wnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageA(wnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));

    LVCOLUMNA column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = kLogColumnWidth;
    char title[] = "Log";
    column.pszText = title;
    SendDlgItemMessageA(wnd, IDC_SEND_LOG_LIST, LVM_INSERTCOLUMNA, 0,
                        reinterpret_cast<LPARAM>(&column));
}

void CDialogView::CloseRequest()
{
    HWND wnd = m_hWnd;
    if (!m_handlers.isRunning || !m_handlers.isRunning())
    {
        ::EndDialog(wnd, kResultDone);
        return;
    }
    if (ShowMessage(kAbortQuestion, kAbortCaption, platform::MessageButtons::YesNo,
                    platform::MessageIcon::Question) != platform::MessageAnswer::Yes)
        return;
    if (m_handlers.onAbort)
        m_handlers.onAbort();
    ::EnableWindow(wnd, FALSE);
}

bool CDialogView::PaintBackground(void* dc) const
{
    RECT client{};
    GetClientRect(m_hWnd, &client);
    RECT band = client;
    band.bottom = std::min<LONG>(client.bottom, kBandHeight);
    RECT rest = client;
    rest.top = band.bottom;
    FillRect(static_cast<HDC>(dc), &band, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FillRect(static_cast<HDC>(dc), &rest, GetSysColorBrush(COLOR_BTNFACE));
    return true;
}

bool CDialogView::PaintMinimised() const
{
    HWND wnd = m_hWnd;
    if (!IsIconic(wnd))
        return false;
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(wnd, &paint);
    SendMessageA(wnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    GetClientRect(wnd, &client);
    const int x = (client.right - client.left - kSmallIconSize + 1) / 2;
    const int y = (client.bottom - client.top - kSmallIconSize + 1) / 2;
    DrawIconEx(dc, x, y, m_hSmallIcon, kSmallIconSize, kSmallIconSize, 0, nullptr, DI_NORMAL);
    EndPaint(wnd, &paint);
    return true;
}

void* CDialogView::BandControlColour(void* dc, HWND__* control) const
{
    if (!IsBandControl(GetDlgCtrlID(control)))
        return nullptr; // the system's colours
    SetTextColor(static_cast<HDC>(dc), RGB(0, 0, 0));
    SetBkMode(static_cast<HDC>(dc), TRANSPARENT);
    return GetStockObject(WHITE_BRUSH);
}

void CDialogView::OnUiThread(const std::function<void()>& work) const
{
    HWND wnd = m_hWnd;
    if (wnd == nullptr)
        return;
    if (GetCurrentThreadId() == m_nUiThread)
    {
        work();
        return;
    }
    // Synchronous: the worker waits while the user-interface thread runs the operation, so
    // the window is only ever touched by its own thread.
    SendMessageA(wnd, kRunOnUiMessage, 0, reinterpret_cast<LPARAM>(&work));
}

std::intptr_t CDialogView::SendToControl(int id, unsigned msg, std::uintptr_t wParam,
                                         std::intptr_t lParam) const
{
    return SendDlgItemMessageA(m_hWnd, id, msg, wParam, lParam);
}

void CDialogView::SetControlText(int id, const std::string& text)
{
    OnUiThread([&] { SetDlgItemTextA(m_hWnd, id, text.c_str()); });
}

void CDialogView::SetCaption(const std::string& text)
{
    OnUiThread([&] { SetWindowTextA(m_hWnd, text.c_str()); });
}

void CDialogView::SetListName(const std::string& text)
{
    SetControlText(IDC_SEND_LIST_NAME, text);
}

void CDialogView::SetSubject(const std::string& text)
{
    SetControlText(IDC_SEND_SUBJECT, text);
}

void CDialogView::SetStatusText(const std::string& text)
{
    SetControlText(IDC_SEND_STATUS, text);
}

void CDialogView::SetCounterText(const std::string& text)
{
    SetControlText(IDC_SEND_COUNTER, text);
}

void CDialogView::SetProgressRange(int upper)
{
    OnUiThread([&] { SendToControl(IDC_SEND_PROGRESS_BAR, PBM_SETRANGE32, 0, upper); });
}

void CDialogView::SetProgressStep(int step)
{
    OnUiThread([&] { SendToControl(IDC_SEND_PROGRESS_BAR, PBM_SETSTEP, step, 0); });
}

void CDialogView::SetProgressPos(int pos)
{
    OnUiThread([&] { SendToControl(IDC_SEND_PROGRESS_BAR, PBM_SETPOS, pos, 0); });
}

void CDialogView::StepProgress()
{
    OnUiThread([&] { SendToControl(IDC_SEND_PROGRESS_BAR, PBM_STEPIT, 0, 0); });
}

int CDialogView::GetProgressPos() const
{
    int pos = 0;
    OnUiThread([&]
               { pos = static_cast<int>(SendToControl(IDC_SEND_PROGRESS_BAR, PBM_GETPOS, 0, 0)); });
    return pos;
}

void CDialogView::InsertLogRow(int index, const std::string& text)
{
    OnUiThread(
        [&]
        {
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iItem = index;
            item.pszText = const_cast<char*>(text.c_str()); // only read by the control
            SendToControl(IDC_SEND_LOG_LIST, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        });
}

void CDialogView::EnsureLogRowVisible(int index)
{
    OnUiThread([&] { SendToControl(IDC_SEND_LOG_LIST, LVM_ENSUREVISIBLE, index, FALSE); });
}

int CDialogView::LogRowCount() const
{
    int count = 0;
    OnUiThread(
        [&]
        { count = static_cast<int>(SendToControl(IDC_SEND_LOG_LIST, LVM_GETITEMCOUNT, 0, 0)); });
    return count;
}

std::string CDialogView::LogRowText(int index) const
{
    std::string text;
    OnUiThread(
        [&]
        {
            // The control answers how much it copied; a full buffer may mean a cut text.
            for (int size = kRowTextFirstBuffer; size <= kRowTextLimit; size *= 2)
            {
                std::vector<char> buffer(static_cast<size_t>(size), '\0');
                LVITEMA item{};
                item.iSubItem = 0;
                item.pszText = buffer.data();
                item.cchTextMax = size;
                const auto got = SendToControl(IDC_SEND_LOG_LIST, LVM_GETITEMTEXTA, index,
                                               reinterpret_cast<LPARAM>(&item));
                text.assign(buffer.data(), static_cast<size_t>(std::max<std::intptr_t>(got, 0)));
                if (got < size - 1)
                    break;
            }
        });
    return text;
}

void CDialogView::DeleteAllLogRows()
{
    OnUiThread([&] { SendToControl(IDC_SEND_LOG_LIST, LVM_DELETEALLITEMS, 0, 0); });
}

void CDialogView::EnableLog(bool enable)
{
    OnUiThread([&] { ::EnableWindow(GetDlgItem(m_hWnd, IDC_SEND_LOG_LIST), enable); });
}

void CDialogView::EnableWindow(bool enable)
{
    OnUiThread([&] { ::EnableWindow(m_hWnd, enable); });
}

void CDialogView::ArmTimer(unsigned id, unsigned periodMs)
{
    OnUiThread([&] { SetTimer(m_hWnd, id, periodMs, nullptr); });
}

void CDialogView::EndDialog(int result)
{
    OnUiThread([&] { ::EndDialog(m_hWnd, result); });
}

platform::MessageAnswer CDialogView::ShowMessage(const std::string& text,
                                                 const std::string& caption,
                                                 platform::MessageButtons buttons,
                                                 platform::MessageIcon icon)
{
    platform::MessageAnswer answer = buttons == platform::MessageButtons::YesNo
                                         ? platform::MessageAnswer::No
                                         : platform::MessageAnswer::Ok;
    OnUiThread([&] { answer = platform::ShowMessageBox(text, caption, buttons, icon, m_hWnd); });
    return answer;
}

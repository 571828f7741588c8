#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/MessageBox.h"

// Native handle types, declared as <windows.h> declares them, so that this header does not pull
// the Windows headers (and their function-name macros) into the code that includes it.
struct HWND__;
struct HICON__;

// The Windows progress dialog of the send program: the window described by the dialog template
// IDD_SEND_PROGRESS, its colours, its close request and its finishing timer. The owner of the
// run state plugs in through Handlers; the run drives the window through the operations below.
//
// Threads: RunModal and the handlers run on the user-interface thread. Every operation may be
// called from any thread; from a thread other than the window's it is carried over with a
// synchronous window message, so it runs on the user-interface thread and has taken effect
// when the call returns. After the window is gone the operations do nothing (and the
// reading ones answer 0 or empty).
class CDialogView
{
public:
    // The finishing timer that the run arms as its last action: it files the job and ends the
    // dialog half a second after the run's end lines are shown.
    static constexpr unsigned kFinishTimerId = 1049;
    static constexpr unsigned kFinishTimerMs = 500;
    // Width in pixels of the list view's only column, "Log".
    static constexpr int kLogColumnWidth = 350;
    // Height in pixels of the white band at the top of the client area.
    static constexpr int kBandHeight = 50;
    // Result the dialog ends with after a close request without a run, or the finishing timer.
    static constexpr int kResultDone = 1;

    static constexpr const char* kCaption = "Parlendo - Send";
    static constexpr const char* kAbortCaption = "Abort Send";
    static constexpr const char* kAbortQuestion =
        "Are you sure you want to abort the current send process?\n\nYou can finish the process "
        "from \"Reports\" \"Retry\" if you abort the process now.\nClick on \"Yes\" to abort or "
        "\"No\" to continue.";

    // What the owner of the run state does at the dialog's fixed points (user-interface thread).
    struct Handlers
    {
        // After the window's own set-up (caption, icons, log column): start-up with its
        // stages. The window becomes visible when this returns; EndDialog ends it before.
        std::function<void()> onInit;
        // Close request: is a run active? (No handler: never.)
        std::function<bool()> isRunning;
        // Close request during a run, confirmed with Yes: ask the run to stop. The window is
        // disabled right after; the run ends through its normal end and the finishing timer.
        std::function<void()> onAbort;
        // Finishing timer: file the job's files. The dialog then ends with kResultDone.
        std::function<void()> onFinish;
    };

    CDialogView(); // loads the two icon images
    ~CDialogView();
    CDialogView(const CDialogView&) = delete;
    CDialogView& operator=(const CDialogView&) = delete;

    // Makes the common controls available, creates the dialog from its template, runs the
    // modal loop and answers the result given to EndDialog (-1 if the window could not be
    // created). Call it on the thread that is to be the user-interface thread.
    int RunModal(Handlers handlers);

    // The texts of the window.
    void SetCaption(const std::string& text);
    void SetListName(const std::string& text);
    void SetSubject(const std::string& text);
    void SetStatusText(const std::string& text);
    void SetCounterText(const std::string& text);

    // Progress bar: range 0 .. upper (32-bit, so lists beyond 32,767 recipients fit).
    void SetProgressRange(int upper);
    void SetProgressStep(int step);
    void SetProgressPos(int pos);
    void StepProgress();
    int GetProgressPos() const;

    // Log list, one row per log line.
    void InsertLogRow(int index, const std::string& text);
    void EnsureLogRowVisible(int index);
    int LogRowCount() const;
    std::string LogRowText(int index) const;
    void DeleteAllLogRows();
    void EnableLog(bool enable);

    // The whole window: a disabled window takes no input (Abort, close box included).
    void EnableWindow(bool enable);
    // Arms a window timer; kFinishTimerId runs Handlers::onFinish and ends the dialog.
    void ArmTimer(unsigned id, unsigned periodMs);
    // Ends the modal loop; RunModal then answers `result`.
    void EndDialog(int result);
    // Modal message box owned by the window.
    platform::MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                                        platform::MessageButtons buttons,
                                        platform::MessageIcon icon);

    // The dialog window while it exists (for message boxes of others, tests); else nullptr.
    platform::NativeWindow Window() const { return m_hWnd.load(); }

private:
    friend struct CDialogViewAccess;

    // Runs `work` on the user-interface thread and returns when it is done.
    void OnUiThread(const std::function<void()>& work) const;
    void SetControlText(int id, const std::string& text);
    std::intptr_t SendToControl(int id, unsigned msg, std::uintptr_t wParam,
                                std::intptr_t lParam) const;

    void SetUpWindow();
    void CloseRequest();
    bool PaintBackground(void* dc) const;
    bool PaintMinimised() const;
    void* BandControlColour(void* dc, HWND__* control) const;

    HICON__* m_hIcon = nullptr;
    HICON__* m_hSmallIcon = nullptr;
    std::atomic<HWND__*> m_hWnd{nullptr};
    unsigned long m_nUiThread = 0;
    Handlers m_handlers;
};

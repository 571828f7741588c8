// Opens the send progress dialog and drives it from a worker thread the way a send run does:
// counter texts, status line, progress bar and log rows, then the end of the run and the
// finishing timer that closes the window. It reads everything back and exits 0 only when the
// window showed what it was given and ended the way it should.
//
//   dialog_demo [--rows N] [--delay-ms MS] [--abort [--box-hold-ms MS]] [--close-idle]
//               [--charset utf-8|iso-8859-1]
//
// The list name, the subject and a log row carry accented names in the list's charset
// (--charset, UTF-8 by default); the window must show them as the letters they are, read back
// from the controls with the wide-character functions.
//
// --abort presses the close box during the run and answers the confirmation with Yes;
// --close-idle presses it before the run starts, which ends the dialog at once.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/WideText.h"

#include "ui/CDialogView_win32.h"
#include "ui/SendDialogIds.h"
#include "ui/ViewTexts.h"

namespace
{

// Longest wait for the confirmation box (or the abort flag), in polls of kPollMs.
constexpr int kPolls = 200;
constexpr int kPollMs = 25;
// Calls made after an idle close, which must neither block nor reach a window.
constexpr int kCallsAfterClose = 200;

// Texts with accents in a list's charset, and the letters the window must show for them.
struct AccentedTexts
{
    const char* charset;
    std::string listName;
    std::string member;
};
const AccentedTexts kAccented[] = {
    {"utf-8",
     "B\xc3\xbc"
     "cherfreunde Zo\xc3\xab",
     "Recipient: \"Anna Zo\xc3\xab\" <anna@example.org>"},
    {"iso-8859-1",
     "B\xfc"
     "cherfreunde Zo\xeb",
     "Recipient: \"Anna Zo\xeb\" <anna@example.org>"},
};
const std::wstring kListNameShown = L"B\u00fccherfreunde Zo\u00eb";
const std::wstring kMemberShown = L"Recipient: \"Anna Zo\u00eb\" <anna@example.org>";

struct Options
{
    const AccentedTexts* texts = &kAccented[0];
    int rows = 12;
    int delayMs = 40;
    bool abort = false;
    bool closeIdle = false;
    int boxHoldMs = 0; // how long the confirmation stays open before Yes (for screenshots)
};

struct DemoRun
{
    DemoRun(CDialogView& v, Options o) : view(v), options(o) {}

    CDialogView& view;
    Options options;
    std::atomic<int> running{0};
    std::atomic<int> abortFlag{0};
    std::vector<std::string> failures;
    std::vector<std::string> logged;

    HWND Window() const { return static_cast<HWND>(view.Window()); }

    void Check(bool ok, const std::string& what)
    {
        if (!ok)
            failures.push_back(what);
    }

    void AddLogLine(const std::string& line)
    {
        view.AddLogRow(line);
        view.SetStatusText(line);
        logged.push_back(line);
    }

    // The accented texts as the controls hold them, read with GetDlgItemTextW / the list
    // view's wide text: the letters, not their bytes in another code page.
    void CheckAccents()
    {
        wchar_t text[256] = {};
        GetDlgItemTextW(Window(), IDC_SEND_LIST_NAME, text, 256);
        Check(text == kListNameShown, "the list name shows wrongly");
        Check(view.ControlText(IDC_SEND_LIST_NAME) ==
                  std::u16string(kListNameShown.begin(), kListNameShown.end()),
              "the list name reads back wrongly");
        const std::u16string row = view.LogRowWideText(1);
        Check(std::wstring(row.begin(), row.end()) == kMemberShown,
              "the member's log row shows wrongly");
        GetDlgItemTextW(Window(), IDC_SEND_STATUS, text, 256);
        Check(std::wstring(text) == kMemberShown, "the status line shows the member wrongly");
    }

    // The window set-up: caption replaced, both icon sizes set.
    void CheckSetUp()
    {
        char caption[256];
        GetWindowTextA(Window(), caption, sizeof caption);
        Check(std::string(caption) == CDialogView::kCaption,
              std::string("caption is \"") + caption + "\"");
        Check(SendMessageA(Window(), WM_GETICON, ICON_BIG, 0) != 0, "no large icon");
        Check(SendMessageA(Window(), WM_GETICON, ICON_SMALL, 0) != 0, "no small icon");
    }

    static BOOL CALLBACK CollectText(HWND child, LPARAM param)
    {
        char text[1024];
        GetWindowTextA(child, text, sizeof text);
        reinterpret_cast<std::vector<std::string>*>(param)->push_back(text);
        return TRUE;
    }

    // Presses the close box and answers the confirmation with Yes, as a user would.
    void AbortLikeAUser()
    {
        PostMessageA(Window(), WM_CLOSE, 0, 0);
        HWND box = nullptr;
        for (int i = 0; i < kPolls && box == nullptr; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            box = FindWindowA(nullptr, viewtexts::kAbortCaption);
        }
        Check(box != nullptr, "the close box asked no question");
        if (box == nullptr)
            return;
        std::vector<std::string> texts;
        EnumChildWindows(box, &DemoRun::CollectText, reinterpret_cast<LPARAM>(&texts));
        bool asked = false;
        for (const std::string& text : texts)
            asked = asked || text == viewtexts::kAbortQuestion;
        Check(asked, "the confirmation does not show the abort question");
        std::this_thread::sleep_for(std::chrono::milliseconds(options.boxHoldMs));
        PostMessageA(box, WM_COMMAND, IDYES, 0);
        for (int i = 0; i < kPolls && abortFlag == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        Check(abortFlag == 1, "Yes did not set the abort flag");
        Check(!IsWindowEnabled(Window()), "the window stayed enabled after the abort");
    }

    // A close request with no run active ends the dialog; calls after that do nothing.
    void CloseWhileIdle()
    {
        PostMessageA(Window(), WM_CLOSE, 0, 0);
        // Some of these race the window's end; none may be left waiting on it.
        for (int i = 0; i < kCallsAfterClose; ++i)
            AddLogLine("after the close " + std::to_string(i));
    }

    void Run()
    {
        CheckSetUp();
        if (options.closeIdle)
        {
            CloseWhileIdle();
            return;
        }
        running = 1;
        view.SetProgressRange(0, options.rows);
        view.SetProgressStep(1);
        view.SetProgressPos(0);
        AddLogLine("Recipients: " + std::to_string(options.rows));
        AddLogLine(options.texts->member);
        CheckAccents();
        int sent = 0;
        for (int i = 1; i <= options.rows && abortFlag == 0; ++i)
        {
            view.SetCounterText(std::to_string(i) + " / " + std::to_string(options.rows) +
                                "   Sent: " + std::to_string(i) + "   Errors: 0   Retry: 0");
            AddLogLine("member" + std::to_string(i) + "@example.org ... OK");
            view.StepProgress();
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(options.delayMs));
            if (options.abort && i == 3)
                AbortLikeAUser();
        }
        running = 0;
        AddLogLine(abortFlag != 0 ? "Aborted by the user." : "Done.");
        AddLogLine("");
        view.EnableWindow(false);

        Check(view.ProgressPos() == sent, "progress position differs from the rows sent");
        Check(view.LogRowCount() == static_cast<int>(logged.size()), "log row count differs");
        for (size_t i = 0; i < logged.size(); ++i)
            Check(view.LogRowWideText(static_cast<int>(i)) ==
                      platform::WideTextFrom(logged[i], options.texts->charset),
                  "log row " + std::to_string(i) + " differs");
        Check(!options.abort || sent == 3, "the run went on after the abort");
        view.Finish();
    }
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc)
            options.rows = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc)
            options.delayMs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--box-hold-ms") == 0 && i + 1 < argc)
            options.boxHoldMs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--abort") == 0)
            options.abort = true;
        else if (std::strcmp(argv[i], "--close-idle") == 0)
            options.closeIdle = true;
        else if (std::strcmp(argv[i], "--charset") == 0 && i + 1 < argc)
        {
            ++i;
            for (const AccentedTexts& texts : kAccented)
                if (std::strcmp(argv[i], texts.charset) == 0)
                    options.texts = &texts;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    CDialogView view;
    DemoRun run(view, ParseOptions(argc, argv));
    if (!view.IsCreated())
    {
        std::fprintf(stderr, "dialog_demo: the dialog could not be created\n");
        return 1;
    }

    // Start-up on the user-interface thread, then the worker, then the modal loop.
    view.SetTextCharset(run.options.texts->charset);
    view.SetListName(run.options.texts->listName);
    view.SetSubject("Autumn newsletter & reading list");
    std::thread worker([&] { run.Run(); });

    IProgressView::RunControl control;
    control.isRunning = [&] { return run.running != 0; };
    control.requestAbort = [&] { run.abortFlag = 1; };
    const IProgressView::ModalEnd end = view.RunModal(control);
    worker.join();

    const IProgressView::ModalEnd expected = run.options.closeIdle
                                                 ? IProgressView::ModalEnd::ClosedWhileIdle
                                                 : IProgressView::ModalEnd::Finished;
    run.Check(end == expected, "the dialog ended the wrong way");
    run.Check(view.Window() == nullptr, "the window outlived RunModal");
    for (const std::string& failure : run.failures)
        std::fprintf(stderr, "dialog_demo: %s\n", failure.c_str());
    std::printf("dialog_demo: %s (%zu log rows)\n", run.failures.empty() ? "ok" : "FAILED",
                run.logged.size());
    return run.failures.empty() ? 0 : 1;
}

// Opens the send progress dialog and drives it from a worker thread the way a send run does:
// counter texts, status line, progress bar and log rows, then the end of the run and the
// finishing timer that closes the window. With --abort it also presses the close box during
// the run and answers the confirmation with Yes. It reads everything back and exits 0 only
// when the window showed what it was given.
//
//   dialog_demo [--rows N] [--delay-ms MS] [--abort [--box-hold-ms MS]]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "ui/CDialogView_win32.h"

namespace
{

// Longest wait for the confirmation box to appear, in polls of kPollMs.
constexpr int kBoxPolls = 200;
constexpr int kPollMs = 25;

struct Options
{
    int rows = 12;
    int delayMs = 40;
    bool abort = false;
    int boxHoldMs = 0; // how long the confirmation stays open before Yes (for screenshots)
};

struct DemoRun
{
    DemoRun(CDialogView& v, Options o) : view(v), options(o) {}

    CDialogView& view;
    Options options;
    std::atomic<int> running{0};
    std::atomic<int> abortFlag{0};
    std::atomic<bool> finished{false};
    std::vector<std::string> failures;
    std::vector<std::string> logged;

    void Check(bool ok, const std::string& what)
    {
        if (!ok)
            failures.push_back(what);
    }

    void AddLogLine(const std::string& line)
    {
        const int index = view.LogRowCount();
        view.InsertLogRow(index, line);
        view.EnsureLogRowVisible(index);
        view.SetStatusText(line);
        logged.push_back(line);
    }

    // Collects the texts of the box's controls; the question is one of them.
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
        PostMessageA(static_cast<HWND>(view.Window()), WM_CLOSE, 0, 0);
        HWND box = nullptr;
        for (int i = 0; i < kBoxPolls && box == nullptr; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            box = FindWindowA(nullptr, CDialogView::kAbortCaption);
        }
        Check(box != nullptr, "the close box asked no question");
        if (box == nullptr)
            return;
        std::vector<std::string> texts;
        EnumChildWindows(box, &DemoRun::CollectText, reinterpret_cast<LPARAM>(&texts));
        bool asked = false;
        for (const std::string& text : texts)
            asked = asked || text == CDialogView::kAbortQuestion;
        Check(asked, "the confirmation does not show the abort question");
        std::this_thread::sleep_for(std::chrono::milliseconds(options.boxHoldMs));
        PostMessageA(box, WM_COMMAND, IDYES, 0);
        for (int i = 0; i < kBoxPolls && abortFlag == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        Check(abortFlag == 1, "Yes did not set the abort flag");
        Check(!IsWindowEnabled(static_cast<HWND>(view.Window())),
              "the window stayed enabled after the abort");
    }

    // The window set-up: caption replaced, both icon sizes set.
    void CheckSetUp()
    {
        HWND wnd = static_cast<HWND>(view.Window());
        char caption[256];
        GetWindowTextA(wnd, caption, sizeof caption);
        Check(std::string(caption) == CDialogView::kCaption,
              std::string("caption is \"") + caption + "\"");
        Check(SendMessageA(wnd, WM_GETICON, ICON_BIG, 0) != 0, "no large icon");
        Check(SendMessageA(wnd, WM_GETICON, ICON_SMALL, 0) != 0, "no small icon");
    }

    void Run()
    {
        CheckSetUp();
        running = 1;
        view.SetProgressRange(options.rows);
        view.SetProgressStep(1);
        view.SetProgressPos(0);
        AddLogLine("Recipients: " + std::to_string(options.rows));
        int sent = 0;
        for (int i = 1; i <= options.rows && abortFlag == 0; ++i)
        {
            view.SetCounterText("Sending " + std::to_string(i) + " of " +
                                std::to_string(options.rows));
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

        Check(view.GetProgressPos() == sent, "progress position differs from the rows sent");
        Check(view.LogRowCount() == static_cast<int>(logged.size()), "log row count differs");
        for (size_t i = 0; i < logged.size(); ++i)
            Check(view.LogRowText(static_cast<int>(i)) == logged[i],
                  "log row " + std::to_string(i) + " differs");
        Check(!options.abort || sent == 3, "the run went on after the abort");
        view.ArmTimer(CDialogView::kFinishTimerId, CDialogView::kFinishTimerMs);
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
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    CDialogView view;
    DemoRun run(view, ParseOptions(argc, argv));
    std::thread worker;

    CDialogView::Handlers handlers;
    handlers.onInit = [&]
    {
        view.SetListName("Friends of the Library");
        view.SetSubject("Autumn newsletter & reading list");
        worker = std::thread([&] { run.Run(); });
    };
    handlers.isRunning = [&] { return run.running != 0; };
    handlers.onAbort = [&] { run.abortFlag = 1; };
    handlers.onFinish = [&] { run.finished = true; };

    const int result = view.RunModal(std::move(handlers));
    if (worker.joinable())
        worker.join();

    run.Check(result == CDialogView::kResultDone, "dialog result " + std::to_string(result));
    run.Check(run.finished, "the finishing timer did not run");
    for (const std::string& failure : run.failures)
        std::fprintf(stderr, "dialog_demo: %s\n", failure.c_str());
    std::printf("dialog_demo: %s (%zu log rows)\n", run.failures.empty() ? "ok" : "FAILED",
                run.logged.size());
    return run.failures.empty() ? 0 : 1;
}

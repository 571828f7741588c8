// The job path of a started program, cut from the command line that Windows hands it, and the
// start-up box of SEND.EXE when the program is not named SEND.EXE. The programs are started
// with CreateProcessA, so the command lines are exactly the ones written here.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <windows.h>

#include "support/TestPaths.h"

namespace
{

namespace fs = std::filesystem;

// Longest wait for a started program, and for its message box to appear.
constexpr DWORD kProcessTimeoutMs = 60000;
constexpr auto kBoxTimeout = std::chrono::seconds(60);
constexpr auto kBoxPoll = std::chrono::milliseconds(50);
// Control id of the text in a standard message box.
constexpr int kMessageBoxTextId = 0xFFFF;

struct Started
{
    PROCESS_INFORMATION info{};
    HANDLE output = nullptr; // read end of the child's standard output
};

// Starts `commandLine` with `directory` as its current directory; its standard output goes to
// a pipe.
bool Start(const std::string& commandLine, const std::string& directory, Started& started)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&started.output, &write, &inherit, 0))
        return false;
    SetHandleInformation(started.output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    std::string line = commandLine; // CreateProcessA may write into it
    const BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   directory.c_str(), &startup, &started.info);
    CloseHandle(write);
    return ok != 0;
}

std::string ReadAll(HANDLE pipe)
{
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

DWORD Finish(Started& started)
{
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(started.info.hProcess, kProcessTimeoutMs) != WAIT_OBJECT_0)
        TerminateProcess(started.info.hProcess, 99);
    GetExitCodeProcess(started.info.hProcess, &code);
    CloseHandle(started.info.hProcess);
    CloseHandle(started.info.hThread);
    CloseHandle(started.output);
    return code;
}

std::string RunAndRead(const std::string& commandLine, const std::string& directory)
{
    Started started;
    if (!Start(commandLine, directory, started))
        return "not started";
    std::string text = ReadAll(started.output);
    Finish(started);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The build tells host paths; under Wine the host's root is drive Z:.
std::string ProgramPath(const std::string& hostPath)
{
    if (hostPath.empty() || hostPath.front() != '/')
        return hostPath;
    std::string path = "Z:" + hostPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// A copy of `program` at `target`, folders made as needed.
void Place(const std::string& program, const fs::path& target)
{
    fs::create_directories(target.parent_path());
    fs::copy_file(program, target, fs::copy_options::overwrite_existing);
}

struct BoxSearch
{
    DWORD processId;
    HWND box;
};

BOOL CALLBACK FindBox(HWND wnd, LPARAM param)
{
    auto* search = reinterpret_cast<BoxSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(wnd, &owner);
    char cls[16] = {};
    GetClassNameA(wnd, cls, sizeof cls);
    if (owner != search->processId || std::string(cls) != "#32770" || !IsWindowVisible(wnd))
        return TRUE;
    search->box = wnd;
    return FALSE;
}

std::string WindowText(HWND wnd, int id)
{
    char text[512] = {};
    if (id == 0)
        GetWindowTextA(wnd, text, sizeof text);
    else
        GetDlgItemTextA(wnd, id, text, sizeof text);
    return text;
}

class CommandLineProcess : public testing::Test
{
protected:
    void SetUp() override { m_root = testsupport::MakeTempDir("cmdline"); }

    std::string m_root;
};

} // namespace

TEST_F(CommandLineProcess, JobPathFromTheLineWindowsHandsOver)
{
    const fs::path root(m_root);
    Place(ProgramPath(SEND_JOB_PATH_PROBE), root / "Programs" / "Suite" / "send.exe");
    Place(ProgramPath(SEND_JOB_PATH_PROBE), root / "SEND.EXE.OLD" / "send.exe");
    Place(ProgramPath(SEND_JOB_PATH_PROBE), root / "Programs" / "mailer.exe");
    const std::string dir = (root / "Programs").string();
    const std::string suite = (root / "Programs" / "Suite" / "send.exe").string();
    const std::string old = (root / "SEND.EXE.OLD" / "send.exe").string();
    const std::string other = (root / "Programs" / "mailer.exe").string();

    const struct
    {
        std::string line;
        std::string expected;
    } cases[] = {
        // A quoted program path, the job path after it.
        {"\"" + suite + "\" D:\\Data\\outbox\\17.job", "job=D:\\DATA\\OUTBOX\\17.JOB"},
        // A quoted job path keeps its inner blank.
        {"\"" + suite + "\" \"D:\\My Data\\outbox\\17.job\"", "job=D:\\MY DATA\\OUTBOX\\17.JOB"},
        // No job path at all: an empty path, not a failure.
        {"\"" + suite + "\"", "job="},
        // The first "SEND.EXE" is in the folder name: the rest of that name comes along.
        {"\"" + old + "\" x.job", "job=.OLD\\SEND.EXE X.JOB"},
        // A program not named SEND.EXE finds none, whatever follows.
        {"\"" + other + "\" D:\\Data\\outbox\\17.job", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunAndRead(c.line, dir), c.expected) << c.line;
}

// Started under another name, SEND.EXE stops with its start-up box, owned by nobody else and
// answered here, and ends with the start-up exit code; the job is left alone.
TEST_F(CommandLineProcess, ProgramNotNamedSendExeStopsWithItsBox)
{
    const fs::path root(m_root);
    fs::create_directories(root / "lists"); // an empty settings file gives relative "lists"
    const fs::path program = root / "bin" / "mailer.exe";
    Place(ProgramPath(SEND_EXE), program);

    Started started;
    ASSERT_TRUE(Start("\"" + program.string() + "\" " + m_root + "17.job", m_root, started));
    BoxSearch search{started.info.dwProcessId, nullptr};
    const auto end = std::chrono::steady_clock::now() + kBoxTimeout;
    while (search.box == nullptr && std::chrono::steady_clock::now() < end &&
           WaitForSingleObject(started.info.hProcess, 0) == WAIT_TIMEOUT)
    {
        std::this_thread::sleep_for(kBoxPoll);
        EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
    }
    std::string caption;
    std::string text;
    if (search.box != nullptr)
    {
        caption = WindowText(search.box, 0);
        text = WindowText(search.box, kMessageBoxTextId);
        PostMessageA(search.box, WM_COMMAND, IDOK, 0);
    }
    const DWORD code = Finish(started);
    ASSERT_NE(search.box, nullptr) << "no message box";
    EXPECT_EQ(caption, "Error");
    EXPECT_EQ(text, "ERROR 1000-222");
    EXPECT_EQ(code, 2u);
}

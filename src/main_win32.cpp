// SEND.EXE: the send program on Windows. The manager starts it with the job file's path after
// the program's own path; the run shows itself in the progress dialog.

#include <optional>
#include <string>

#include "platform/CSocketLayer.h"
#include "platform/CommandLine.h"
#include "platform/MessageBox.h"
#include "platform/SettingsLocation.h"

#include "app/CSendDlg.h"
#include "config/JobPaths.h"
#include "ui/CDialogView_win32.h"

namespace
{

// Shown when the dialog template cannot be turned into a window; nothing has been touched.
constexpr const char* kNoWindow = "The progress window could not be created.";
constexpr const char* kCaptionError = "Error";

// The job file's path as the suite's manager passes it: whatever follows the program's name in
// the raw command line. Empty when the line holds no "SEND.EXE".
std::optional<std::string> JobPathOfThisProcess()
{
    std::string path;
    if (!JobPathFromCommandLine(platform::RawCommandLine(), path))
        return std::nullopt;
    return path;
}

} // namespace

// A GUI program: the C run-time calls main without a console.
int main()
{
    const platform::CSocketLayer sockets;
    if (!sockets.IsReady())
    {
        // Before the window exists, so the box has no owner.
        platform::ShowMessageBox(platform::kSocketLayerFailedText, platform::ProgramFileTitle(),
                                 platform::MessageButtons::Ok, platform::MessageIcon::Warning);
        return kExitStartup;
    }

    CDialogView view;
    if (!view.IsCreated())
    {
        platform::ShowMessageBox(kNoWindow, kCaptionError, platform::MessageButtons::Ok,
                                 platform::MessageIcon::Error);
        return kExitStartup;
    }
    CSendDlg dialog(view);
    if (!dialog.OnInitDialog(platform::SuiteSettingsPath({}), JobPathOfThisProcess()))
        return dialog.ExitCode();
    return dialog.DoModal();
}

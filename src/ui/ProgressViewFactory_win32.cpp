#include "ui/ProgressViewFactory.h"

#include "ui/CDialogView_win32.h"

// Windows has one view, the progress dialog; `plain` is a POSIX choice. Create it on the
// user-interface thread.
std::unique_ptr<IProgressView> MakeProgressView(bool /*plain*/)
{
    return std::make_unique<CDialogView>();
}

#include "ui/ProgressViewFactory.h"

#include "platform/Terminal.h"

#include "ui/CPlainProgressView.h"
#include "ui/CTerminalProgressView.h"

std::unique_ptr<IProgressView> MakeProgressView(bool plain)
{
    if (!plain && platform::IsForegroundTerminal())
        return std::make_unique<CTerminalProgressView>(
            platform::kStandardInput, platform::kStandardOutput, platform::kStandardError);
    return std::make_unique<CPlainProgressView>(platform::kStandardOutput,
                                                platform::kStandardError);
}

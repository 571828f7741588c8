#include "transport/PopBeforeSmtp.h"

#include "transport/CPop3Connection.h"

bool PopBeforeSmtp(const PopSettings& settings, std::string& cause,
                   const platform::CancelCheck& cancel)
{
    SessionStep failedStep = SessionStep::Open;
    return PopBeforeSmtp(settings, cause, failedStep, cancel);
}

bool PopBeforeSmtp(const PopSettings& settings, std::string& cause, SessionStep& failedStep,
                   const platform::CancelCheck& cancel)
{
    cause.clear();
    failedStep = SessionStep::Open;
    if (!settings.required)
        return true;
    CPop3Connection pop;
    pop.SetCancelCheck(cancel);
    const bool result = pop.Login(settings);
    if (!result)
    {
        cause = pop.LastResponse();
        failedStep = pop.FailedStep();
    }
    // After a failed login QUIT has been sent already; this only closes what is still open.
    pop.Quit();
    return result;
}

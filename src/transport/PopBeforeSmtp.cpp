#include "transport/PopBeforeSmtp.h"

#include "transport/CPop3Connection.h"

bool PopBeforeSmtp(const PopSettings& settings, std::string& cause,
                   const platform::CancelCheck& cancel)
{
    cause.clear();
    if (!settings.required)
        return true;
    CPop3Connection pop;
    pop.SetCancelCheck(cancel);
    const bool result = pop.Login(settings);
    if (!result)
        cause = pop.LastResponse();
    // After a failed login QUIT has been sent already; this only closes what is still open.
    pop.Quit();
    return result;
}

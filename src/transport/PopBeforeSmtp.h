#pragma once

#include <string>

#include "platform/Socket.h"

#include "transport/MailSettings.h"
#include "transport/SessionStep.h"

// Logs in to the POP3 server of the settings and logs out at once. True without doing
// anything when the settings do not require it. On false, cause holds why: the server's
// refusal or what ended the connection (empty when nothing more is known). The cancel check,
// when given, can end every network wait of the login.
bool PopBeforeSmtp(const PopSettings& settings, std::string& cause,
                   const platform::CancelCheck& cancel = {});
// The same; on false, failedStep names the step of the session that failed.
bool PopBeforeSmtp(const PopSettings& settings, std::string& cause, SessionStep& failedStep,
                   const platform::CancelCheck& cancel);

#pragma once

#include <string>

#include "config/ListInfo.h"
#include "platform/Socket.h"

// List AUTH value that asks for a POP3 login before every SMTP connection.
inline constexpr int kAuthPopBeforeSmtp = 1;

// Logs in to the list's POP3 server with the list's SMTP user name and password and logs out
// at once. True without doing anything when the list does not ask for it. On false, cause
// holds why: the server's refusal or what ended the connection (empty when nothing more is
// known). The cancel check, when given, can end every network wait of the login.
bool PopBeforeSmtp(const ListInfo& list, std::string& cause,
                   const platform::CancelCheck& cancel = {});

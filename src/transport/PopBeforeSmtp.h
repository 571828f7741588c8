#pragma once

#include "config/ListInfo.h"

// List AUTH value that asks for a POP3 login before every SMTP connection.
inline constexpr int kAuthPopBeforeSmtp = 1;

// Logs in to the list's POP3 server with the list's SMTP user name and password and logs out
// at once. True without doing anything when the list does not ask for it.
bool PopBeforeSmtp(const ListInfo& list);

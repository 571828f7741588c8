#pragma once

#include "transport/CSmtpConnection.h"

// The engine's SMTP connection: a reply that timed out (or lost its framing by growing past
// the reply limit) ends the connection at once, so no QUIT is sent into a dead session.
class CSendSmtpConnection : public CSmtpConnection
{
public:
    static constexpr const char* kTextTimedOut = "Connection timed out";

protected:
    bool ReadReply(int expectedCode) override;
};

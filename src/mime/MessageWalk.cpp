#include "mime/MessageWalk.h"

#include "mime/CMailBodyPart.h"
#include "mime/CMailMessage.h"

namespace
{

bool SendPart(const CMailBodyPart& part, bool skipHeader, const PieceSink& send,
              std::string* unreadable)
{
    if (!skipHeader && !send(part.RenderHeader()))
        return false;
    // A text body is released before the children are rendered (one piece in memory at a
    // time); a file body stays in the run's cache.
    if (!part.SendBody(send))
    {
        if (unreadable != nullptr)
            *unreadable = part.m_strFilePath;
        return false;
    }
    for (int i = 0; i < part.GetChildCount(); ++i)
    {
        if (!SendPart(*part.GetChild(i), false, send, unreadable))
            return false;
    }
    if (part.GetChildCount() > 0)
        return send(part.RenderClosing());
    return true;
}

} // namespace

bool WalkParts(const CMailBodyPart& root, const PieceSink& send)
{
    return SendPart(root, true, send, nullptr);
}

bool WalkBody(const CMailMessage& message, const PieceSink& send, std::string* unreadable)
{
    if (message.IsMime() || message.m_rootPart.GetChildCount() > 0)
        return SendPart(message.m_rootPart, true, send, unreadable);
    return send(message.RenderSingleBody());
}

bool WalkMessage(const CMailMessage& message, const PieceSink& send)
{
    if (!send(message.BuildHeader()) || !send("\r\n"))
        return false;
    return WalkBody(message, send);
}

bool RenderMessage(const CMailMessage& message, std::string& wire)
{
    wire.clear();
    return WalkMessage(message,
                       [&wire](const std::string& piece)
                       {
                           wire += piece;
                           return true;
                       });
}

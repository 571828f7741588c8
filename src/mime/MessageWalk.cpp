#include "mime/MessageWalk.h"

#include "mime/CMailBodyPart.h"
#include "mime/CMailMessage.h"

namespace
{

bool SendPart(CMailBodyPart& part, bool skipHeader, const PieceSink& send)
{
    if (!skipHeader && !send(part.RenderHeader()))
        return false;
    // A text body is released before the children are rendered (one piece in memory at a
    // time); a file body stays in the run's cache.
    if (!part.SendBody(send))
        return false;
    for (int i = 0; i < part.GetChildCount(); ++i)
    {
        if (!SendPart(*part.GetChild(i), false, send))
            return false;
    }
    if (part.GetChildCount() > 0)
        return send(part.RenderClosing());
    return true;
}

} // namespace

bool WalkParts(CMailBodyPart& root, const PieceSink& send)
{
    return SendPart(root, true, send);
}

bool WalkMessage(CMailMessage& message, const PieceSink& send)
{
    if (!send(message.BuildHeader()) || !send("\r\n"))
        return false;
    if (message.IsMime() || message.m_rootPart.GetChildCount() > 0)
        return WalkParts(message.m_rootPart, send);
    return send(message.RenderSingleBody());
}

bool RenderMessage(CMailMessage& message, std::string& wire)
{
    wire.clear();
    return WalkMessage(message,
                       [&wire](const std::string& piece)
                       {
                           wire += piece;
                           return true;
                       });
}

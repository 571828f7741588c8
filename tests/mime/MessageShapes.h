/*
 * Turns a Content value into a part tree on a CMailMessage whose services count up instead of
 * drawing fresh values. Build picks the shape from which of html, inlines and attachments are
 * filled, then stamps the charset over the finished tree. UseFileCache is a separate walk over the
 * tree as it stands, so it belongs after Build and before rendering.
 */
#pragma once

// Test-side builder of the message shapes that recipient delivery produces, with fixed
// boundaries and a fixed clock so that rendered messages are reproducible.

#include <string>
#include <vector>

#include "mime/CFileBodyCache.h"
#include "mime/CMailMessage.h"
#include "mime/ContentEncoders.h"

namespace shapes
{

struct InlineFile
{
    std::string path;
    std::string contentType;
    // Handed to SetContentId as it stands; callers give it with or without angle brackets.
    std::string contentId;
};

struct Content
{
    std::string fromName = "List Sender";
    std::string fromAddress = "list@example.org";
    std::string toName = "Reader";
    std::string toAddress = "reader@example.net";
    std::string subject = "Hello";
    std::string charset = "iso-8859-1"; // the list's CHARSET, given to the root part
    std::string text;
    // Empty selects a plain text message, and inlines are then ignored.
    std::string html;
    std::vector<std::string> attachments;
    std::vector<InlineFile> inlines;
};

// Boundaries "=_B1", "=_B2", ... in the order they are asked for; Message-IDs "id1@…", ...
inline MessageServices FixedServices()
{
    // Held by shared_ptr so that copies of the services go on with one numbering; the next
    // FixedServices() call starts again at 1.
    auto counter = std::make_shared<int>(0);
    auto ids = std::make_shared<int>(0);
    MessageServices services;
    services.newBoundary = [counter] { return "=_B" + std::to_string(++*counter); };
    services.newUnique = [ids] { return "id" + std::to_string(++*ids); };
    services.now = []
    {
        platform::LocalTime t;
        t.year = 2026;
        t.month = 12;
        t.day = 15;
        t.hour = 3;
        t.minute = 37;
        t.second = 14;
        // Has to agree with the date above: 15 December 2026 is a Tuesday, 2 when Sunday is 0.
        t.weekday = 2;
        t.biasMinutes = -60;
        return t;
    };
    return services;
}

inline const char kMailer[] = "Quorvex Parlendo";
inline const char kPreambleWithPeriod[] = "This is a multi-part message in MIME format.";
inline const char kHtmlNotice[] =
    "This message is in MIME format. Since your mail reader does not understand this format, "
    "some or all of this message may not be legible.";

// The list's charset on every part, as delivery gives it.
inline void SetCharsetEverywhere(CMailBodyPart& part, const std::string& charset)
{
    part.m_strCharset = charset;
    for (int i = 0; i < part.GetChildCount(); ++i)
        SetCharsetEverywhere(*part.GetChild(i), charset);
}

inline void BuildParts(CMailMessage& message, const Content& c);

// Fills `message` the way delivery does for one recipient.
inline void Build(CMailMessage& message, const Content& c)
{
    // BuildParts returns from several places, so the charset is applied here, once the tree is
    // complete for every shape.
    BuildParts(message, c);
    SetCharsetEverywhere(message.m_rootPart, c.charset);
}

inline void BuildParts(CMailMessage& message, const Content& c)
{
    message.m_strMailer = kMailer;
    message.m_from = CMailAddress(c.fromName, c.fromAddress);
    message.NewMessageId();
    message.m_strSubject = c.subject;
    message.AddRecipient(CMailAddress(c.toName, c.toAddress), CMailMessage::To);
    message.m_rootPart.m_bQuotedPrintable = false;
    message.m_rootPart.m_strCharset = c.charset;

    if (c.html.empty())
    {
        std::string list;
        for (const auto& path : c.attachments)
            list += (list.empty() ? "" : ";") + path;
        if (!c.attachments.empty())
        {
            message.SetText(c.text);
            // With no file attached, control falls through and the message becomes the text-only
            // shape. One missing file among four still leaves a multipart with three.
            if (message.AddAttachments(list) > 0)
                return;
        }
        // The body is encoded by hand and its header line added to match, which is why the root's
        // own quoted-printable flag is off.
        message.SetText(EncodeQuotedPrintable(c.text));
        message.AddHeaderLine("Content-Transfer-Encoding: quoted-printable");
        return;
    }

    CMailBodyPart related = message.NewPart();
    related.m_strContentType = "multipart/related";
    related.m_bQuotedPrintable = false;
    CMailBodyPart alternative = message.NewPart();
    alternative.m_strContentType = "multipart/alternative";
    alternative.m_bQuotedPrintable = false;
    CMailBodyPart html = message.NewPart();
    html.m_bQuotedPrintable = true;
    html.SetText(c.html);
    html.m_strContentType = "text/html";
    CMailBodyPart plain = message.NewPart();
    plain.m_bQuotedPrintable = true;
    plain.SetText(c.text.empty() ? std::string(kHtmlNotice) : c.text);
    // Plain goes first because readers show the last alternative they can handle.
    alternative.AddChild(plain);
    alternative.AddChild(html);

    const auto addInlines = [&]
    {
        // The alternative leads, since the first part of multipart/related is the one the others
        // belong to.
        related.AddChild(alternative);
        for (const auto& in : c.inlines)
        {
            CMailBodyPart part = message.NewPart();
            // An unreadable file is left out and the rest still go in.
            if (!part.AttachFile(in.path))
                continue;
            part.SetContentId(in.contentId);
            part.m_strContentType = in.contentType;
            related.AddChild(part);
        }
    };
    const auto addAttachments = [&]
    {
        for (const auto& path : c.attachments)
        {
            CMailBodyPart part = message.NewPart();
            if (part.AttachFile(path))
                message.AddPart(part);
        }
    };

    // The shape follows from the lists, not from which files can be read: inlines that all fail
    // still give multipart/related.
    if (c.inlines.empty() && c.attachments.empty())
    {
        // The root is assigned directly here, not through AddPart, so MIME is switched on
        // explicitly.
        message.SetMime(true);
        alternative.SetText(kPreambleWithPeriod);
        alternative.m_strContentType = "multipart/alternative";
        message.m_rootPart = alternative;
    }
    else if (c.inlines.empty())
    {
        message.AddPart(alternative);
        addAttachments();
    }
    else if (c.attachments.empty())
    {
        addInlines();
        message.SetMime(true);
        related.SetText(kPreambleWithPeriod);
        related.m_strContentType = "multipart/related";
        message.m_rootPart = related;
    }
    else
    {
        // Gives mixed(related(alternative(plain, html), inlines), attachments), with related
        // filled before it is added.
        addInlines();
        message.AddPart(related);
        addAttachments();
    }
}

} // namespace shapes

namespace shapes
{

// Gives every part of the tree the run's file cache, as delivery does for its file parts.
inline void UseFileCache(CMailBodyPart& part, CFileBodyCache* cache)
{
    // The cache stays the caller's and must outlive the renders that use it.
    part.UseFileCache(cache);
    for (int i = 0; i < part.GetChildCount(); ++i)
        UseFileCache(*part.GetChild(i), cache);
}

} // namespace shapes

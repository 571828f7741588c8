#include "app/MessageBuilder.h"

#include <algorithm>
#include <string_view>

#include "content/Personalise.h"
#include "content/UnsubscribeLink.h"
#include "mime/CDkimSigner.h"
#include "mime/ContentEncoders.h"
#include "mime/MessageWalk.h"

namespace
{

constexpr const char* kQuotedPrintableHeader = "Content-Transfer-Encoding: quoted-printable";
constexpr const char* kMimePreamble = "This is a multi-part message in MIME format.";
constexpr const char* kNoTextNotice =
    "This message is in MIME format. Since your mail reader does not understand this format, "
    "some or all of this message may not be legible.";
constexpr const char* kTypeAlternative = "multipart/alternative";
constexpr const char* kTypeRelated = "multipart/related";
constexpr const char* kTypeHtml = "text/html";
constexpr const char* kDkimFailed = "(DKIM signature) ";

// A single-part message: the text goes out quoted-printable as the whole body.
void SetSinglePartText(CMailMessage& message, const std::string& text)
{
    message.SetText(EncodeQuotedPrintable(text));
    message.AddHeaderLine(kQuotedPrintableHeader);
}

// A part for every named file, in order, each carried whole (a path may hold "," or ";").
// False, with the path, at the first file that cannot be attached: a member must not be
// recorded as reached by a message that lacks one of its files.
bool AddAttachmentParts(CMailMessage& message, const MessageContent& content,
                        std::string& unreadable, CFileBodyCache* files)
{
    for (const std::string& path : content.attachmentPaths)
    {
        CMailBodyPart part = message.NewPart();
        if (!part.AttachFile(path))
        {
            unreadable = path;
            return false;
        }
        part.UseFileCache(files);
        message.AddPart(part);
    }
    return true;
}

bool BuildTextOnly(CMailMessage& message, const MessageContent& content, const std::string& text,
                   std::string& unreadable, CFileBodyCache* files)
{
    if (content.attachmentPaths.empty())
    {
        SetSinglePartText(message, text);
        return true;
    }
    // The text moves into a quoted-printable child at the first file and is encoded once, when
    // that part is rendered.
    message.SetText(text);
    return AddAttachmentParts(message, content, unreadable, files);
}

CMailBodyPart NewTextPart(const CMailMessage& message, const std::string& text)
{
    CMailBodyPart part = message.NewPart();
    part.m_bQuotedPrintable = true;
    part.SetText(text);
    return part;
}

// A prepared container becomes the root of a message that has no files.
void UseAsRoot(CMailMessage& message, CMailBodyPart& container, const char* type)
{
    message.SetMime(true);
    container.SetText(kMimePreamble);
    container.m_strContentType = type;
    message.m_rootPart = container;
}

bool BuildHtml(CMailMessage& message, const MessageContent& content, const std::string& text,
               const std::string& html, std::string& unreadable, CFileBodyCache* files)
{
    CMailBodyPart related = message.NewPart();
    related.m_strContentType = kTypeRelated;
    related.m_bQuotedPrintable = false;
    CMailBodyPart alternative = message.NewPart();
    alternative.m_strContentType = kTypeAlternative;
    alternative.m_bQuotedPrintable = false;

    CMailBodyPart htmlPart = NewTextPart(message, html);
    htmlPart.m_strContentType = kTypeHtml; // SetText resets the type, so it is set after
    alternative.AddChild(NewTextPart(message, text.empty() ? kNoTextNotice : text));
    alternative.AddChild(htmlPart);

    const bool hasFiles = !content.attachmentPaths.empty();
    if (content.inlineParts.empty())
    {
        if (hasFiles)
            message.AddPart(alternative);
        else
            UseAsRoot(message, alternative, kTypeAlternative);
    }
    else
    {
        related.AddChild(alternative);
        for (const InlinePart& inlinePart : content.inlineParts)
        {
            CMailBodyPart part = message.NewPart();
            if (!part.AttachFile(inlinePart.path))
            {
                unreadable = inlinePart.path;
                return false;
            }
            part.UseFileCache(files);
            part.SetContentId(inlinePart.contentId);
            part.m_strContentType = inlinePart.contentType;
            related.AddChild(part);
        }
        if (hasFiles)
            message.AddPart(related);
        else
            UseAsRoot(message, related, kTypeRelated);
    }
    return !hasFiles || AddAttachmentParts(message, content, unreadable, files);
}

void SetCharsetEverywhere(CMailBodyPart& part, const std::string& charset)
{
    part.m_strCharset = charset;
    for (int i = 0; i < part.GetChildCount(); ++i)
        SetCharsetEverywhere(*part.GetChild(i), charset);
}

// RFC 8058 section 3.1: only an https URI is offered for the one-click POST.
bool IsHttps(const std::string& url)
{
    constexpr std::string_view kHttps = "https://";
    return url.size() >= kHttps.size() &&
           std::equal(kHttps.begin(), kHttps.end(), url.begin(),
                      [](char p, char c)
                      { return p == (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c); });
}

// The unsubscribe page of `address` for "[UNSUBSCRIBE]" in the bodies: the list's http(s)
// target filled for it. Empty without one, or should the system's hash fail (as the list
// headers are then left out), which leaves the placeholder as it is.
std::string UnsubscribePage(const ListInfo& list, const std::string& address)
{
    std::string filled;
    if (list.m_strUnsubscribeUrl.empty() ||
        !FillUnsubscribeTarget(list.m_strUnsubscribeUrl, list.m_strListId, address,
                               list.m_strUnsubscribeKey, filled))
        return {};
    return filled;
}

// The list headers of `address`: the unsubscribe targets with its address and token (the web
// target first, RFC 8058 section 3.1), and the List-Id with the list's name.
void AddListHeaders(CMailMessage& message, const ListInfo& list, const std::string& address)
{
    for (const std::string* target : {&list.m_strUnsubscribeUrl, &list.m_strUnsubscribeMailto})
    {
        std::string filled;
        if (target->empty())
            continue;
        // Start-up has computed a token under this key already; should the system's hash fail
        // now, the message goes without the targets rather than with a link that cannot work.
        if (!FillUnsubscribeTarget(*target, list.m_strListId, address, list.m_strUnsubscribeKey,
                                   filled))
        {
            message.m_listUnsubscribe.clear();
            break;
        }
        message.m_listUnsubscribe.push_back(filled);
    }
    message.m_bListUnsubscribePost = IsHttps(list.m_strUnsubscribeUrl);
    if (!list.m_strListIdentifier.empty())
        message.m_listId = CMailAddress(list.m_strName, list.m_strListIdentifier);
}

// Signs the finished message with the list's key (RFC 6376). The body is walked as the sender
// will send it, with the files from the same cache, so the hash covers the bytes the server
// receives; the Date is fixed first, as every header line signed must render the same again.
bool SignMessage(CMailMessage& message, const ListInfo& list, std::string& unreadable)
{
    message.FreezeDate();
    CDkimSigner signer(*list.m_pDkimKey, list.m_strDkimDomain, list.m_strDkimSelector);
    if (!WalkBody(
            message,
            [&signer](const std::string& piece)
            {
                signer.AddWirePiece(piece);
                return true;
            },
            &unreadable))
        return false;
    std::string reason;
    if (!signer.Sign(message.BuildHeader(), message.m_strDkimSignature, reason))
    {
        // No file is at fault, but the message must not go out unsigned either.
        unreadable = kDkimFailed + reason;
        return false;
    }
    return true;
}

// The member's message (`name`, `address`) with `to` as its recipient, and the unsubscribe
// targets and link of `leaver`.
bool BuildMessageTo(CMailMessage& message, const MessageContent& content, const ListInfo& list,
                    const std::string& name, const std::string& address, const std::string& to,
                    const std::string& leaver, std::string& unreadable, CFileBodyCache* files)
{
    const PersonalBodies bodies = PersonaliseBodies(content, list, name, address, leaver);
    const std::string& text = bodies.text;
    const std::string& html = bodies.html;

    message.m_strMailer = kMailerText;
    message.m_from = CMailAddress(list.m_strFromName, list.m_strEmail);
    // Every member's message is a message of its own, with an id of its own under the list's
    // domain, made before a signature can cover it.
    message.NewMessageId();
    message.m_strSubject = Personalise(content.subject, address, name);
    message.AddRecipient(CMailAddress(name, to), CMailMessage::To);
    AddListHeaders(message, list, leaver);
    message.m_rootPart.m_bQuotedPrintable = false;
    // The root's charset names the charset of encoded header words and of the parts made from
    // it; the list says what the data directory and the member table hold.
    message.m_rootPart.m_strCharset = list.m_strCharset;

    const bool built = html.empty() ? BuildTextOnly(message, content, text, unreadable, files)
                                    : BuildHtml(message, content, text, html, unreadable, files);
    SetCharsetEverywhere(message.m_rootPart, list.m_strCharset);
    return built && (!list.m_pDkimKey || SignMessage(message, list, unreadable));
}

} // namespace

PersonalBodies PersonaliseBodies(const MessageContent& content, const ListInfo& list,
                                 const std::string& name, const std::string& address,
                                 const std::string& leaver)
{
    const std::string link = UnsubscribePage(list, leaver);
    // The name and the address are data, not markup: "<" in a name shows as text.
    return {PersonaliseWithLink(content.textBody, address, name, link),
            PersonaliseHtmlWithLink(content.htmlBody, address, name, link)};
}

bool BuildRecipientMessage(CMailMessage& message, const MessageContent& content,
                           const ListInfo& list, const std::string& name,
                           const std::string& address, std::string& unreadable,
                           CFileBodyCache* files)
{
    return BuildMessageTo(message, content, list, name, address, address, address, unreadable,
                          files);
}

bool BuildTestMessage(CMailMessage& message, const MessageContent& content, const ListInfo& list,
                      const std::string& name, const std::string& address,
                      const std::string& testAddress, std::string& unreadable)
{
    // The copy's unsubscribe targets and link are the test address's own: a tester who tries
    // them cannot unsubscribe the member the copy was personalised as.
    return BuildMessageTo(message, content, list, name, address, testAddress, testAddress,
                          unreadable, nullptr);
}

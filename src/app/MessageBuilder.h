#pragma once

#include <string>

#include "config/ListInfo.h"
#include "content/MessageContent.h"
#include "mime/CFileBodyCache.h"
#include "mime/CMailMessage.h"

// The mailer text every message carries in its X-Mailer line.
inline constexpr const char* kMailerText = "Quorvex Parlendo";

// The message file's bodies personalised for one member (`name`, `address`), with every
// "[UNSUBSCRIBE]" of the bodies as the list's http(s) UNSUBSCRIBE target filled for `leaver`
// (the address whose unsubscription the link asks for), HTML-escaped in the HTML body. Without
// such a target the placeholder is left as it is.
struct PersonalBodies
{
    std::string text;
    std::string html; // empty when the message has no HTML body
};
PersonalBodies PersonaliseBodies(const MessageContent& content, const ListInfo& list,
                                 const std::string& name, const std::string& address,
                                 const std::string& leaver);

// Fills `message` (a new, empty message) with the job's message personalised for one recipient,
// in the structure that what the message file holds asks for: a single text part; text with
// files; text and HTML alternatives, with inline parts and files. Every part carries the list's
// charset. In the HTML body the name and the address are HTML-escaped. The list headers the list
// asks for and the bodies' "[UNSUBSCRIBE]" carry the recipient's own address and token. False, with
// the path in `unreadable`, when a file the message names cannot be attached: the message is then
// incomplete and must not be sent. With `files`, every file part takes its body from that cache
// (the run's), so a file is read and encoded once for all the messages of the run. A list with a
// DKIM key gets every message signed for its member; should the signature fail, the message is not
// built and `unreadable` holds "(DKIM signature) " and the reason.
bool BuildRecipientMessage(CMailMessage& message, const MessageContent& content,
                           const ListInfo& list, const std::string& name,
                           const std::string& address, std::string& unreadable,
                           CFileBodyCache* files = nullptr);

// The member's message for a test send: built as BuildRecipientMessage builds it for the member
// (`name`, `address`: the personalisation of the texts), but addressed to `testAddress`, which
// is its To line (with the member's name) and its only envelope recipient, so the member itself
// gets nothing. The list headers and "[UNSUBSCRIBE]" carry the test address and its own token,
// so that trying the copy's unsubscribe link never unsubscribes the member.
bool BuildTestMessage(CMailMessage& message, const MessageContent& content, const ListInfo& list,
                      const std::string& name, const std::string& address,
                      const std::string& testAddress, std::string& unreadable);

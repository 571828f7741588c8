#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mime/CMailAddress.h"
#include "mime/CMailBodyPart.h"
#include "mime/MessageServices.h"

// One outgoing Internet message before it is rendered: sender, recipients, subject, extra
// header lines and a tree of body parts under one root part. The message is either a single
// part (MIME mode off, the root's text is the body) or a MIME message whose root is a
// multipart container. Every insertion stores a copy of its argument.
class CMailMessage
{
public:
    // The three recipient lists.
    enum RecipientKind
    {
        To = 0,
        Cc = 1,
        Bcc = 2
    };

    // Boundaries from the platform's UUIDs, dates from the platform's clock.
    CMailMessage();
    // Boundaries and dates from the given sources (tests use fixed ones).
    explicit CMailMessage(MessageServices services);
    virtual ~CMailMessage();

    CMailMessage(const CMailMessage&) = delete;
    CMailMessage& operator=(const CMailMessage&) = delete;

    // The header block: one line per header, each ended by CR LF, without the empty line
    // that ends the header section.
    virtual std::string BuildHeader() const;

    // Appends a copy of the address to the list of `kind`; answers its index, or -1 (storing
    // nothing) for a kind that is not To, Cc or Bcc.
    int AddRecipient(const CMailAddress& address, int kind = To);
    int GetRecipientCount(int kind = To) const;
    // The address at `index` of the list of `kind`; null for another kind or an index out of
    // range.
    const CMailAddress* GetRecipient(int index, int kind = To) const;

    // A complete header line without its line end, written last in the header block.
    void AddHeaderLine(const std::string& line);

    // The body text: the root's text, or in MIME mode the "text/plain" child's.
    void SetText(const std::string& text);
    const std::string& GetText() const;

    // Switches MIME mode; every change destroys the root's children.
    void SetMime(bool on);
    bool IsMime() const { return m_bMime; }

    // Switches MIME mode on and appends a copy of the part to the root; answers its index.
    int AddPart(const CMailBodyPart& part);
    // Attaches every existing file of a list cut at "," and ";"; answers how many.
    int AddAttachments(const std::string& list);

    // The text as encoded words in the root part's charset where it needs them (bytes above
    // 0x7F), each of at most 75 characters, joined by blanks; otherwise the text unchanged.
    std::string EncodeHeaderText(const std::string& text) const;

    // The body of a single-part message, made SMTP-transparent.
    std::string RenderSingleBody() const;

    // A new part with the initial values and a boundary from this message's source.
    CMailBodyPart NewPart() const;

    // Gives the message a Message-ID of its own: a fresh unique text from this message's source,
    // "@" and the domain of m_from's address (see MessageIdDomain). Set m_from first.
    void NewMessageId();

    // From now on the Date line holds the time of this call in every rendering, so that a
    // header that has been signed renders the same when it is sent.
    void FreezeDate();

    // Set directly by the message's users.
    CMailAddress m_from;
    std::string m_strSubject;
    std::string m_strMailer; // X-Mailer value
    // Message-ID value without its angle brackets (RFC 5322 section 3.6.4); no line while empty.
    std::string m_strMessageId;
    CMailAddress m_replyTo; // no Reply-To line while its address is empty
    CMailBodyPart m_rootPart;
    std::vector<std::string> m_extraHeaders;
    // List headers, written after Reply-To and before the extra lines; none while empty.
    std::vector<std::string> m_listUnsubscribe; // List-Unsubscribe URIs (RFC 2369), without <>
    bool m_bListUnsubscribePost = false;        // List-Unsubscribe-Post, one-click (RFC 8058)
    CMailAddress m_listId; // List-Id (RFC 2919): the list's name and its identifier
    // A complete DKIM-Signature field (RFC 6376), folded, without its final line end, written
    // first in the header block (a signature is prepended, section 5.6); none while empty.
    std::string m_strDkimSignature;

private:
    std::vector<CMailAddress> m_to;
    std::vector<CMailAddress> m_cc;
    std::vector<CMailAddress> m_bcc; // envelope only, never in the header block
    bool m_bMime = false;
    MessageServices m_services;
    std::optional<platform::LocalTime> m_frozenDate; // the Date of every rendering, once set

    std::vector<CMailAddress>* List(int kind);
    const std::vector<CMailAddress>* List(int kind) const;
    void MakeMixedRoot();
};

#include "parlendo/ReturnedMessage.h"

#include <array>

#include "base/TextPieces.h"
#include "parlendo/ReturnedMessageBounceText.h"
#include "parlendo/ReturnedMessageCodes.h"
#include "parlendo/ReturnedMessageFields.h"
#include "parlendo/ReturnedMessageGMime.h"
#include "parlendo/ReturnedMessageSubject.h"
#include "parlendo/ReturnedMessageText.h"
#include "parlendo/ReturnedMessageToken.h"

namespace
{

constexpr const char* kNoMessage = "holds no mail message GMime can read";

// The text parts of a bounce or a request are read this far: enough for any server's report
// and for a person's few lines, not for a forwarded newsletter.
constexpr std::size_t kMaxBodyText = 256 * 1024;

constexpr const char* kDayFormat = "%Y-%m-%d";

// RFC 3464 and RFC 6533 (its UTF-8 form) for delivery reports; RFC 5965 for complaints; RFC 6522
// section 4 and RFC 6532 for returned headers and messages.
constexpr std::array<std::string_view, 2> kDeliveryStatusTypes = {"message/delivery-status",
                                                                  "message/global-delivery-status"};
constexpr std::string_view kFeedbackReportType = "message/feedback-report";
constexpr std::array<std::string_view, 2> kReturnedHeadersTypes = {"text/rfc822-headers",
                                                                   "message/global-headers"};
constexpr std::string_view kPlainTextType = "text/plain";
// RFC 8098: a read receipt, which may return the headers too.
constexpr std::string_view kDispositionNotificationType = "message/disposition-notification";

// RFC 5965 section 7.3: the feedback types that say the member complained of the list's mail.
constexpr std::array<std::string_view, 2> kComplaintTypes = {"abuse", "fraud"};

// RFC 3464 section 2.3.3: actions that are no failure.
constexpr std::array<std::string_view, 3> kNotFailedActions = {"delivered", "relayed", "expanded"};
constexpr std::string_view kDelayedAction = "delayed";

// The mailboxes of a mail system (RFC 5321 section 4.5.1, RFC 2142 section 5) that send its
// bounces; RFC 5321 section 4.5.5 has them sent with a null reverse path, which the delivering
// server records as "Return-Path: <>".
constexpr std::array<std::string_view, 2> kMailSystemNames = {"mailer-daemon", "postmaster"};
constexpr std::string_view kNullPath = "<>";

// RFC 3834 section 5 (Auto-Submitted), and the headers older responders set instead.
constexpr std::array<std::string_view, 4> kAutomaticPrecedences = {"auto_reply", "bulk", "junk",
                                                                   "list"};
constexpr std::array<const char*, 2> kAutoReplyMarks = {"X-Autoreply", "X-Autorespond"};

template <std::size_t N>
bool OneOf(std::string_view text, const std::array<std::string_view, N>& set)
{
    for (const std::string_view item : set)
        if (text == item)
            return true;
    return false;
}

// The first word of a field's value, in lower case: "auto-replied; owner-email=..." gives
// "auto-replied".
std::string FirstWord(std::string_view value)
{
    value = base::TrimLeft(value);
    std::size_t end = 0;
    while (end < value.size() && !base::IsBlankByte(value[end]) && value[end] != ';' &&
           value[end] != '(')
        ++end;
    return base::LowerAscii(value.substr(0, end));
}

// A type name of RFC 3464 section 2.1.2 ("rfc822", "smtp", "X-Unix"): an atom, one word.
bool IsTypeName(std::string_view word)
{
    if (word.empty())
        return false;
    for (const char c : word)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// "rfc822; ann@example.org" gives "ann@example.org"; "smtp; 550 ..." gives "550 ...": the type
// before the first ";" (RFC 3464 sections 2.3.2 and 2.3.6) is not part of the value. A value
// that some server wrote without its type keeps all its text.
std::string WithoutType(std::string_view value)
{
    const std::size_t semicolon = value.find(';');
    if (semicolon != std::string_view::npos && IsTypeName(base::Trim(value.substr(0, semicolon))))
        value = value.substr(semicolon + 1);
    return std::string(base::Trim(value));
}

// An address as a report writes it, angle brackets and all ("<ann@example.org>"), without them.
std::string BareAddress(std::string_view value)
{
    value = base::Trim(value);
    if (value.size() >= 2 && value.front() == '<' && value.back() == '>')
        value = base::Trim(value.substr(1, value.size() - 2));
    return HasControlBytes(value) ? std::string() : std::string(value);
}

// "YYYY-MM-DD" in UTC of a date GMime has read, or empty.
std::string DayOf(GDateTime* date)
{
    if (date == nullptr)
        return {};
    GDateTime* utc = g_date_time_to_utc(date);
    if (utc == nullptr)
        return {};
    const GMimeText day(g_date_time_format(utc, kDayFormat));
    g_date_time_unref(utc);
    return day ? std::string(day.get()) : std::string();
}

// The day of an RFC 5322 date field's value (GMime's reading), or empty.
std::string DayOfField(const std::string& value)
{
    if (base::Trim(value).empty())
        return {};
    GDateTime* date = g_mime_utils_header_decode_date(value.c_str());
    const std::string day = DayOf(date);
    if (date != nullptr)
        g_date_time_unref(date);
    return day;
}

// The parts of a message that say what it is, found by their types. A returned message is not
// looked into: its parts are the list's, not the report's.
struct MessageParts
{
    GMimePart* deliveryStatus = nullptr;
    GMimePart* feedbackReport = nullptr;
    GMimeObject* returnedHeaders = nullptr;  // text/rfc822-headers
    GMimeMessage* returnedMessage = nullptr; // message/rfc822
    bool readReceipt = false;
    std::string text; // the text/plain parts that are no attachment
};

void CollectParts(GMimeObject* object, MessageParts& parts)
{
    if (GMIME_IS_MULTIPART(object))
    {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            CollectParts(g_mime_multipart_get_part(multipart, i), parts);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object))
    {
        if (parts.returnedMessage == nullptr)
            parts.returnedMessage = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        return;
    }
    if (!GMIME_IS_PART(object))
        return;
    GMimePart* part = GMIME_PART(object);
    const std::string type = MimeTypeOf(object);
    if (OneOf(type, kDeliveryStatusTypes) && parts.deliveryStatus == nullptr)
        parts.deliveryStatus = part;
    else if (type == kFeedbackReportType && parts.feedbackReport == nullptr)
        parts.feedbackReport = part;
    else if (type == kDispositionNotificationType)
        parts.readReceipt = true;
    else if (OneOf(type, kReturnedHeadersTypes) && parts.returnedHeaders == nullptr)
        parts.returnedHeaders = object;
    else if (type == kPlainTextType && GMIME_IS_TEXT_PART(object) &&
             !g_mime_part_is_attachment(part) && parts.text.size() < kMaxBodyText)
    {
        const GMimeText text(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
        if (text)
            parts.text.append(text.get()).append("\n");
    }
}

// The To of the returned message or headers: the member the list wrote to.
std::string ReturnedTo(const MessageParts& parts)
{
    if (parts.returnedMessage != nullptr)
        if (std::string to = FirstMailbox(parts.returnedMessage, GMIME_ADDRESS_TYPE_TO);
            !to.empty())
            return BareAddress(to);
    if (parts.returnedHeaders == nullptr)
        return {};
    const std::string headers = MimePartContent(GMIME_PART(parts.returnedHeaders));
    const GMimeRef<GMimeMessage> returned = ParseMimeMessage(headers);
    return returned ? BareAddress(FirstMailbox(returned.get(), GMIME_ADDRESS_TYPE_TO))
                    : std::string();
}

// RFC 3464 section 2.3: one recipient block of a delivery report.
bool ReadRecipient(const ReportFieldBlock& block, ReturnedRecipient& recipient)
{
    std::string address = block.Field("Final-Recipient");
    if (base::Trim(address).empty())
        address = block.Field("Original-Recipient");
    recipient.address = BareAddress(WithoutType(address));
    if (recipient.address.empty())
        return false;
    const std::string action = FirstWord(block.Field("Action"));
    const std::string diagnostic = WithoutType(block.Field("Diagnostic-Code"));
    recipient.diagnostic = ShownText(diagnostic);
    recipient.status = FindEnhancedCode(block.Field("Status"), "245");

    // 1. What the action says by itself.
    if (OneOf(action, kNotFailedActions))
    {
        recipient.fate = RecipientFate::NotFailed;
        return true;
    }
    if (action == kDelayedAction)
    {
        recipient.fate = RecipientFate::Soft;
        return true;
    }
    // 2. A failure, or an action the report leaves out: the status, or the server's own code
    //    when the status names no cause ("5.0.0" with "550 5.1.1 User unknown" beside it).
    //    The server's code may be more precise, never of another class: a "4.0.0" is for now.
    if (IsVagueCode(recipient.status))
        if (const std::string hint = FindFailureCode(diagnostic);
            !hint.empty() &&
            (recipient.status.empty() || (!IsVagueCode(hint) && hint[0] == recipient.status[0])))
            recipient.status = hint;
    recipient.fate = FateOfCode(recipient.status);
    // A failure that calls itself a success is still a failure, of no known cause.
    if (action == "failed" && recipient.fate == RecipientFate::NotFailed)
        recipient.fate = RecipientFate::Soft;
    return true;
}

void ReadDeliveryReport(GMimePart* part, ReturnedMessage& reading)
{
    const std::vector<ReportFieldBlock> blocks = ReadReportFieldBlocks(MimePartContent(part));
    reading.kind = ReturnKind::DeliveryReport;
    if (blocks.empty())
        return;
    if (const std::string day = DayOfField(blocks.front().Field("Arrival-Date")); !day.empty())
        reading.day = day;
    for (const ReportFieldBlock& block : blocks)
    {
        ReturnedRecipient recipient;
        if (ReadRecipient(block, recipient))
            reading.recipients.push_back(std::move(recipient));
    }
}

// RFC 5965 section 3.1.
void ReadFeedbackReport(GMimePart* part, const MessageParts& parts, ReturnedMessage& reading)
{
    const std::vector<ReportFieldBlock> blocks = ReadReportFieldBlocks(MimePartContent(part));
    const ReportFieldBlock report = blocks.empty() ? ReportFieldBlock() : blocks.front();
    if (!OneOf(FirstWord(report.Field("Feedback-Type")), kComplaintTypes))
        return;
    reading.kind = ReturnKind::Complaint;
    reading.member = BareAddress(report.Field("Original-Rcpt-To"));
    if (reading.member.empty())
        reading.member = ReturnedTo(parts);
    if (const std::string day = DayOfField(report.Field("Arrival-Date")); !day.empty())
        reading.day = day;
}

// A message from a mail system's own mailbox: its mailer daemon or its postmaster.
bool IsFromMailSystem(GMimeMessage* message)
{
    const std::string from = FirstMailbox(message, GMIME_ADDRESS_TYPE_FROM);
    const std::string local = base::LowerAscii(from.substr(0, from.rfind('@')));
    return OneOf(std::string_view(local), kMailSystemNames);
}

// A message no person wrote: from a mail system, sent with a null reverse path, or marked as
// automatic (RFC 3834 section 5).
bool IsSentByMachine(GMimeMessage* message)
{
    const std::string autoSubmitted =
        FirstWord(MimeHeader(GMIME_OBJECT(message), "Auto-Submitted"));
    return IsFromMailSystem(message) ||
           base::Trim(MimeHeader(GMIME_OBJECT(message), "Return-Path")) == kNullPath ||
           (!autoSubmitted.empty() && autoSubmitted != "no");
}

// An out-of-office answer by its own marks (Precedence and the X- headers of older responders,
// or a subject that plainly says so), leaving out the Auto-Submitted that bounces carry too.
bool IsOutOfOffice(GMimeMessage* message, const std::string& subject)
{
    GMimeObject* object = GMIME_OBJECT(message);
    if (FirstWord(MimeHeader(object, "Precedence")) == "auto_reply")
        return true;
    for (const char* mark : kAutoReplyMarks)
        if (g_mime_object_get_header(object, mark) != nullptr)
            return true;
    return IsOutOfOfficeSubject(subject);
}

// An automatic answer of any kind: marked so (RFC 3834 section 5), sent as bulk or list mail,
// or an out-of-office answer.
bool IsAutomaticReply(GMimeMessage* message, const std::string& subject)
{
    GMimeObject* object = GMIME_OBJECT(message);
    const std::string autoSubmitted = FirstWord(MimeHeader(object, "Auto-Submitted"));
    return (!autoSubmitted.empty() && autoSubmitted != "no") ||
           OneOf(std::string_view(FirstWord(MimeHeader(object, "Precedence"))),
                 kAutomaticPrecedences) ||
           IsOutOfOffice(message, subject);
}

// A bounce that names no failed address in its text but returns the message it could not
// deliver: its To is the recipient, and the text's code, if any, the cause. A returned message
// could as well be a person's forward or an out-of-office answer that quotes the list's mail,
// so it counts only from a mail system's own mailbox; returned headers are sent by nothing
// but bounces and read receipts, which are left out before.
bool ReadReturnedCopy(GMimeMessage* message, const std::string& subject, const MessageParts& parts,
                      ReturnedMessage& reading)
{
    const bool headersOnly = parts.returnedHeaders != nullptr;
    if (!headersOnly && (parts.returnedMessage == nullptr || !IsFromMailSystem(message) ||
                         IsOutOfOffice(message, subject)))
        return false;
    ReturnedRecipient recipient;
    recipient.address = ReturnedTo(parts);
    if (recipient.address.empty())
        return false;
    recipient.status = FindFailureCode(parts.text);
    recipient.fate = FateOfCode(recipient.status);
    reading.kind = ReturnKind::PlainBounce;
    reading.recipients.push_back(std::move(recipient));
    return true;
}

// The member a removal request names: the address of a valid token in it, else its sender.
std::string RequestingMember(GMimeMessage* message, const std::string& subject,
                             const MessageParts& parts, const ReturnRules& rules)
{
    std::string address;
    if (FindTokenAddress(subject + "\n" + parts.text, rules.unsubscribeKey, address))
        return address;
    return BareAddress(FirstMailbox(message, GMIME_ADDRESS_TYPE_FROM));
}

std::string ShownFrom(GMimeMessage* message)
{
    InternetAddressList* from = g_mime_message_get_from(message);
    if (from == nullptr)
        return {};
    const GMimeText text(internet_address_list_to_string(from, nullptr, FALSE));
    return text ? ShownText(text.get()) : std::string();
}

std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace

bool ReadReturnedMessage(std::string_view raw, const ReturnRules& rules, ReturnedMessage& reading,
                         std::string& error)
{
    reading = ReturnedMessage();
    const GMimeRef<GMimeMessage> message = ParseMimeMessage(raw);
    if (!message)
    {
        error = kNoMessage;
        return false;
    }
    const std::string subject = Text(g_mime_message_get_subject(message.get()));
    reading.subject = ShownText(subject);
    reading.from = ShownFrom(message.get());
    reading.day = DayOf(g_mime_message_get_date(message.get()));

    MessageParts parts;
    if (GMimeObject* body = g_mime_message_get_mime_part(message.get()); body != nullptr)
        CollectParts(body, parts);

    // 1. A report says what it is; it may carry Auto-Submitted (RFC 3464 section 2), so it is
    //    read before any mark of an automatic answer.
    if (parts.deliveryStatus != nullptr)
    {
        ReadDeliveryReport(parts.deliveryStatus, reading);
        return true;
    }
    if (parts.feedbackReport != nullptr)
    {
        ReadFeedbackReport(parts.feedbackReport, parts, reading);
        return true;
    }
    // 2. A bounce in the older forms: failed addresses with their codes in a machine's text (a
    //    person, or an out-of-office answer, may well write an address and a number on a line).
    if (IsSentByMachine(message.get()) && !IsOutOfOffice(message.get(), subject))
        reading.recipients = FindFailedRecipients(parts.text);
    if (!reading.recipients.empty())
    {
        reading.kind = ReturnKind::PlainBounce;
        return true;
    }
    // 3. A removal request, before the marks of automatic mail: a provider's unsubscribe
    //    service may send one marked so on the member's behalf.
    if (IsRemovalSubject(subject, rules.removeSubject))
    {
        reading.kind = ReturnKind::Unsubscribe;
        reading.member = RequestingMember(message.get(), subject, parts, rules);
        return true;
    }
    // 4. A read receipt, 5. a bounce that only returns the message, 6. an automatic answer,
    //    7. anything else.
    if (parts.readReceipt)
    {
        reading.kind = ReturnKind::AutomaticReply;
        return true;
    }
    if (ReadReturnedCopy(message.get(), subject, parts, reading))
        return true;
    if (IsAutomaticReply(message.get(), subject))
        reading.kind = ReturnKind::AutomaticReply;
    return true;
}

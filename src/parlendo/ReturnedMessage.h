#pragma once

#include <string>
#include <string_view>
#include <vector>

// What one message of a list's mailbox says about the list's members, read from its raw text
// (RFC 5322, CR LF or LF line ends) through GMime. Nothing here touches a mailbox or a table:
// the returns command decides what to do with a reading.

// What a message is.
enum class ReturnKind
{
    DeliveryReport, // RFC 3464 multipart/report; report-type=delivery-status
    PlainBounce,    // a bounce without a delivery-status part that names a failed address
                    // beside an SMTP code, or returns the original message's headers
    Complaint,      // RFC 5965 feedback report, Feedback-Type abuse or fraud
    Unsubscribe,    // a removal request sent to the list
    AutomaticReply, // an out-of-office, a read receipt or another automatic answer: never counted
    Other,          // a person's reply, or anything not recognised: left alone, listed
};

// What a report says of one recipient.
enum class RecipientFate
{
    Hard,          // failed for good: no such mailbox or domain (5.1.x)
    Soft,          // delayed, mailbox full (5.2.2), or another transient class
    SenderProblem, // refused for the sender's sake (5.7.x, blocklists, DMARC, relaying)
    NotFailed,     // delivered, relayed or expanded: nothing to do
};

struct ReturnedRecipient
{
    std::string address; // as the report names it (Final-Recipient, else Original-Recipient)
    RecipientFate fate = RecipientFate::NotFailed;
    std::string status;     // the enhanced status code, "5.1.1", or the basic code, or empty
    std::string diagnostic; // the server's own text (Diagnostic-Code), control bytes removed
};

// What the reader needs to know of the list.
struct ReturnRules
{
    std::string removeSubject = "Remove"; // [SUBJECT] REMOVE
    std::string unsubscribeKey;           // [LIST] UNSUBSCRIBEKEY, for a [TOKEN] in a request
};

struct ReturnedMessage
{
    ReturnKind kind = ReturnKind::Other;
    // Delivery reports and plain bounces: every recipient the report names.
    std::vector<ReturnedRecipient> recipients;
    // Complaint: the member complained of (Original-Rcpt-To of the report, else the To of the
    // returned message or headers). Unsubscribe: the member named by a valid token in the
    // request, else the sender's own address. Empty when none can be named.
    std::string member;
    // The day the report was made, "YYYY-MM-DD" (UTC): the report's Arrival-Date, else the
    // message's Date; empty when neither reads as a date.
    std::string day;
    // For listing: the message's From and Subject, decoded, control bytes removed.
    std::string from;
    std::string subject;
};

// Reads `raw`. False, with the reason, only when it is no message at all (GMime cannot parse
// it); every message that parses gets a reading, ReturnKind::Other when nothing fits.
bool ReadReturnedMessage(std::string_view raw, const ReturnRules& rules, ReturnedMessage& reading,
                         std::string& error);

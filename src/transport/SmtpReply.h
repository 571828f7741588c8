#pragma once

// The judgement of SMTP replies (RFC 5321 section 4.2): pure functions over a reply's text as
// the reply collector hands it over (lines joined by CR LF, no final line end).

#include <optional>
#include <string>
#include <string_view>

// The start of the failure text of a message larger than the server's SIZE limit (RFC 1870).
inline constexpr std::string_view kSmtpTextTooLarge = "Message too large for the server: ";

// What a whole reply says.
struct SmtpReply
{
    int code = -1;         // the code of its last line (-1: the line has none)
    bool sameCodes = true; // every line carries that code
    std::string_view last; // its last line
};

// A reply line's code, from its first three characters, or -1.
int SmtpReplyCode(std::string_view line);

// RFC 5321 section 4.2.1: every line of a multi-line reply but the last has a hyphen after
// its code, so data whose last line has one is still on its way. The collector's rule.
bool IsWholeSmtpReply(std::string_view reply);

// RFC 5321 section 4.2.1: the last line ends the reply and every line carries the same code.
// Judging by any other line would take "250-Thanks" before "554 rejected" as acceptance.
SmtpReply ParseSmtpReply(std::string_view reply);

// A reply whose lines carry different codes, for the log: its lines on one line.
std::string MixedCodesText(std::string_view reply);

// RFC 5321 section 4.1.1.1: each line of the EHLO reply after the first names one extension,
// its keyword compared without regard to letter case.
bool OffersExtension(std::string_view ehloReply, std::string_view keyword);

// Whether a failure says the message is too large for the server, which no later attempt on
// that server changes: the SIZE check's own text, or a permanent refusal with the enhanced
// status code 5.3.4 (RFC 3463 section 3.4, "message too big for system").
bool SaysTooLarge(std::string_view reply);

// An enhanced status code (RFC 3463 section 2): class.subject.detail.
struct EnhancedStatus
{
    int klass = 0;
    int subject = 0;
    int detail = 0;
};

// The enhanced status code that follows the code of a reply's last line (RFC 2034 section 4:
// "250 2.1.5 Ok"), when the line has one whose class is the first digit of its code.
std::optional<EnhancedStatus> ReplyEnhancedStatus(std::string_view reply);

// The parameters that follow an extension's keyword in the EHLO reply ("10240000" for
// "250-SIZE 10240000"; empty when it has none), or nothing when it is not announced.
std::optional<std::string_view> ExtensionParameters(std::string_view ehloReply,
                                                    std::string_view keyword);

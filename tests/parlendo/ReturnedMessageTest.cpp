/*
 * Checks how a returned mail is sorted into a kind and what is drawn from it: recipients with
 * their fate, the member concerned, the day and readable texts. The first tests give whole
 * messages, from fixtures or written inline, to ReadReturnedMessage. The later ones call the parts
 * beneath it directly: subject words, failure codes, report fields and unsubscribe tokens. Kinds
 * and fates are compared through their names, so that a failure prints words. The key below is
 * shared by the rules and the token tests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content/UnsubscribeLink.h"
#include "parlendo/ReturnedMessage.h"
#include "parlendo/ReturnedMessageCodes.h"
#include "parlendo/ReturnedMessageFields.h"
#include "parlendo/ReturnedMessageSubject.h"
#include "parlendo/ReturnedMessageToken.h"

namespace
{

// The case unsubscribe-token-other.eml expects an address vouched for by a token, so the fixture's
// token and this key have to agree.
constexpr const char* kKey = "list-secret";

// The path is relative, so the tests must run in the directory that holds returns/. Binary mode
// keeps the line ends as stored. A file that cannot be opened gives an empty string, which the
// caller has to check.
std::string ReadFixture(const std::string& name)
{
    std::ifstream file("returns/" + name, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Expects text with bare LF: "a\nb" becomes "a\r\nb", but a CR already there would be doubled.
std::string Crlf(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Returns a fresh copy with only the key set, so a test can change its rules without touching
// another's.
ReturnRules Rules()
{
    ReturnRules rules;
    rules.unsubscribeKey = kKey;
    return rules;
}

ReturnedMessage Read(const std::string& raw)
{
    ReturnedMessage reading;
    std::string error;
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
    // failure the callers' own checks still run on whatever was read.
    EXPECT_TRUE(ReadReturnedMessage(raw, Rules(), reading, error)) << error;
    return reading;
}

// A new kind needs its own case here: two kinds that both come out as "?" would compare as equal.
const char* KindName(ReturnKind kind)
{
    switch (kind)
    {
    case ReturnKind::DeliveryReport:
        return "DeliveryReport";
    case ReturnKind::PlainBounce:
        return "PlainBounce";
    case ReturnKind::Complaint:
        return "Complaint";
    case ReturnKind::Unsubscribe:
        return "Unsubscribe";
    case ReturnKind::AutomaticReply:
        return "AutomaticReply";
    case ReturnKind::Other:
        return "Other";
    }
    return "?";
}

// Also supplies the fate words in the lines of Recipients(), so renaming one means changing the
// expected strings in the table.
const char* FateName(RecipientFate fate)
{
    switch (fate)
    {
    case RecipientFate::Hard:
        return "Hard";
    case RecipientFate::Soft:
        return "Soft";
    case RecipientFate::SenderProblem:
        return "SenderProblem";
    case RecipientFate::NotFailed:
        return "NotFailed";
    }
    return "?";
}

// "address fate status" per recipient, one line each, for a readable comparison.
std::string Recipients(const ReturnedMessage& reading)
{
    std::string lines;
    for (const ReturnedRecipient& r : reading.recipients)
        lines += r.address + " " + FateName(r.fate) + " " + r.status + "\n";
    return lines;
}

// One fixture and all that must be read from it. An empty member or recipients is itself an
// expectation: nothing of that sort may be found.
struct ReturnCase
{
    const char* file;
    ReturnKind kind;
    std::string recipients; // as Recipients() writes them
    std::string member;
    std::string day;
};

// Reports and plain bounces fill the recipients and leave the member empty; complaints and
// unsubscribes do the reverse; automatic replies and Other leave both empty. The status is the
// code that decided the fate, so it may be an older three-digit one such as 554, or nothing.
const ReturnCase kReturnCases[] = {
    // Two recipients, one gone and one for now; the day is the Arrival-Date's, in UTC.
    {"postfix-dsn.eml", ReturnKind::DeliveryReport,
     "ann@example.org Hard 5.1.1\nbob@example.net Soft 4.3.0\n", "", "2024-06-02"},
    {"delayed.eml", ReturnKind::DeliveryReport, "carl@example.org Soft 4.4.1\n", "", "2024-06-04"},
    // An Arrival-Date that is no date leaves the message's Date.
    {"mailbox-full.eml", ReturnKind::DeliveryReport, "dora@example.org Soft 5.2.2\n", "",
     "2024-06-05"},
    {"policy-refusal.eml", ReturnKind::DeliveryReport,
     "erin@example.org SenderProblem 5.7.1\nfrank@example.net SenderProblem 5.7.26\n"
     "gina@example.net NotFailed 2.0.0\n",
     "", "2024-06-06"},
    // 5.0.0 with a cause in the server's text; 5.5.0 and no status at all without one.
    {"vague-status.eml", ReturnKind::DeliveryReport,
     "hank@example.org Hard 5.1.1\nivy@example.org Soft 5.5.0\njack@example.org Soft \n", "",
     "2024-06-06"},
    {"headers-only-dsn.eml", ReturnKind::DeliveryReport, "kim@example.org Hard 5.1.1\n", "",
     "2024-06-07"},
    {"exchange-plain.eml", ReturnKind::PlainBounce,
     "lena.mueller@corp.example.net Hard 5.1.1\nmax@corp.example.net Soft 5.2.2\n", "",
     "2024-06-10"},
    {"qmail-plain.eml", ReturnKind::PlainBounce,
     "nina@example.org Hard 5.1.1\noscar@example.org Soft 554\npaul@example.org Soft 5.4.6\n", "",
     "2024-06-11"},
    {"sendmail-plain.eml", ReturnKind::PlainBounce, "quinn@old.example.net Soft 550\n", "",
     "2024-06-12"},
    {"undeliverable-no-code.eml", ReturnKind::Other, "", "", "2024-06-13"},
    {"returned-headers-only.eml", ReturnKind::PlainBounce, "sam@example.org Hard 5.1.1\n", "",
     "2024-06-14"},
    {"arf-abuse.eml", ReturnKind::Complaint, "", "tina@isp.example", "2024-06-14"},
    {"arf-no-rcpt.eml", ReturnKind::Complaint, "", "uma@aol.example", "2024-06-16"},
    {"arf-not-spam.eml", ReturnKind::Other, "", "", "2024-06-16"},
    // Auto-Submitted, with the list's message returned by the member's own mailbox.
    {"out-of-office.eml", ReturnKind::AutomaticReply, "", "", "2024-06-17"},
    {"out-of-office-subject.eml", ReturnKind::AutomaticReply, "", "", "2024-06-17"},
    // A machine's text, but an answer that says it is one: the number beside the address is
    // none of a server's.
    {"out-of-office-number.eml", ReturnKind::AutomaticReply, "", "", "2024-06-21"},
    {"read-receipt.eml", ReturnKind::AutomaticReply, "", "", "2024-06-20"},
    // An address and a number on one line, and "vacation" in the subject: a person's words.
    {"person-reply.eml", ReturnKind::Other, "", "", "2024-06-18"},
    {"remove-reply.eml", ReturnKind::Unsubscribe, "", "alan@example.org", "2024-06-19"},
    {"unsubscribe-plain.eml", ReturnKind::Unsubscribe, "", "doerte@example.org", "2024-06-19"},
    // The token of another address names that address, exactly as written.
    {"unsubscribe-token-other.eml", ReturnKind::Unsubscribe, "", "Carl.Jones@example.org",
     "2024-06-19"},
    // A token that belongs to no address beside it names nobody but the sender.
    {"unsubscribe-token-forged.eml", ReturnKind::Unsubscribe, "", "mallory@example.net",
     "2024-06-19"},
};

TEST(ReturnedMessageTest, EachFormReadsAsWhatItSays)
{
    for (const ReturnCase& c : kReturnCases)
    {
        const std::string raw = ReadFixture(c.file);
        // Without this a missing fixture would show up as a puzzling read error. It ends the whole
        // test, so later rows are not tried.
        ASSERT_FALSE(raw.empty()) << c.file;
        // Mailboxes hand messages over with either line end.
        for (const std::string& form : {raw, Crlf(raw)})
        {
            // The sizes tell the two forms apart, as the second has one more byte for each line
            // end.
            SCOPED_TRACE(std::string(c.file) + (form.size() == raw.size() ? " (LF)" : " (CR LF)"));
            const ReturnedMessage reading = Read(form);
            EXPECT_STREQ(KindName(reading.kind), KindName(c.kind));
            EXPECT_EQ(Recipients(reading), c.recipients);
            EXPECT_EQ(reading.member, c.member);
            EXPECT_EQ(reading.day, c.day);
        }
    }
}

// The type before the text, such as "smtp;", is not part of a diagnostic, and a folded field is
// joined into one line.
TEST(ReturnedMessageTest, DiagnosticsAreTheServersTextOnOneLine)
{
    const ReturnedMessage dsn = Read(ReadFixture("postfix-dsn.eml"));
    ASSERT_EQ(dsn.recipients.size(), 2u);
    EXPECT_EQ(dsn.recipients[0].diagnostic,
              "550 5.1.1 <ann@example.org>: Recipient address rejected: User unknown in virtual "
              "mailbox table");
    EXPECT_EQ(dsn.recipients[1].diagnostic, "451 4.3.0 Temporary lookup failure");
    EXPECT_EQ(dsn.from, "Mail Delivery System <MAILER-DAEMON@mail.example.com>");
    EXPECT_EQ(dsn.subject, "Undelivered Mail Returned to Sender");

    // A plain bounce has no diagnostic field, so the server's sentence about the recipient is
    // used, with the address still in front.
    const ReturnedMessage plain = Read(ReadFixture("qmail-plain.eml"));
    ASSERT_FALSE(plain.recipients.empty());
    EXPECT_EQ(plain.recipients[0].diagnostic,
              "<nina@example.org>: Sorry, no mailbox here by that name. (#5.1.1)");
}

TEST(ReturnedMessageTest, ReportsInOtherFormsReadAlike)
{
    // RFC 6533's UTF-8 report in base64, inside a multipart/mixed rather than a report; a
    // Diagnostic-Code without its type; a "4.0.0" beside an older "5.1.1" stays for now.
    const std::string raw =
        "From: MAILER-DAEMON@mx.example\n"
        "Date: Sat, 22 Jun 2024 10:00:00 +0000\n"
        "Content-Type: multipart/mixed; boundary=\"g\"\n\n"
        "--g\nContent-Type: text/plain\n\nSee the report.\n"
        "--g\nContent-Type: message/global-delivery-status\n"
        "Content-Transfer-Encoding: base64\n\n"
        "UmVwb3J0aW5nLU1UQTogZG5zOyBteC5leGFtcGxlCgpGaW5hbC1SZWNpcGllbnQ6IHV0Zi04OyBq\n"
        "w7ZyZ0Biw7xjaGVyLmV4YW1wbGUKQWN0aW9uOiBmYWlsZWQKU3RhdHVzOiA1LjEuMQpEaWFnbm9z\n"
        "dGljLUNvZGU6IDU1MCA1LjEuMSBubyBzdWNoIHVzZXI7IGNoZWNrIHRoZSBhZGRyZXNzCgpGaW5h\n"
        "bC1SZWNpcGllbnQ6IHJmYzgyMjsgbG91QGV4YW1wbGUub3JnCkFjdGlvbjogZmFpbGVkClN0YXR1\n"
        "czogNC4wLjAKRGlhZ25vc3RpYy1Db2RlOiBzbXRwOyA0NTEgNC4wLjAgdHJ5IGFnYWluIChlYXJs\n"
        "aWVyOiA1NTAgNS4xLjEpCg==\n"
        "--g--\n";
    const ReturnedMessage reading = Read(raw);
    EXPECT_EQ(reading.kind, ReturnKind::DeliveryReport);
    // The literal is split because a hex escape takes every hex digit that follows: "\xBC"
    // directly before "cher" would swallow the c.
    EXPECT_EQ(Recipients(reading), "j\xC3\xB6rg@b\xC3\xBC"
                                   "cher.example Hard 5.1.1\nlou@example.org Soft 4.0.0\n");
    // Guards the index below; a failed EXPECT in the comparison above would not have stopped the
    // test.
    ASSERT_EQ(reading.recipients.size(), 2u);
    // The semicolon belongs to the sentence. Cutting at the first one as though a type stood
    // before it would leave only "check the address".
    EXPECT_EQ(reading.recipients[0].diagnostic, "550 5.1.1 no such user; check the address");
    EXPECT_EQ(reading.day, "2024-06-22");
}

TEST(ReturnedMessageTest, TextsAreDecodedAndHoldNoControlBytes)
{
    // An escape sequence, a bell and a C1 CSI in encoded words and in a report's text.
    const std::string raw =
        "Return-Path: <>\n"
        "From: =?utf-8?q?M=C3=BCller_=1B=5D0=3Bowned=07?= <mailer-daemon@x.example>\n"
        "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe_=1B[31mred=C2=9B2J?=\n"
        "Content-Type: multipart/report; report-type=delivery-status; "
        "boundary=\"b\"\n\n"
        "--b\nContent-Type: message/delivery-status\n\n"
        "Reporting-MTA: dns; x.example\n\n"
        "Final-Recipient: rfc822; ann@example.org\nAction: failed\n"
        "Status: 5.1.1\nDiagnostic-Code: smtp; 550 \x1b[2Jgone\x07\n\n"
        "Final-Recipient: rfc822; b\x01ob@example.org\nAction: failed\n"
        "Status: 5.1.1\n\n--b--\n";
    // The control bytes reach the reader in two ways: as =1B, =07 and =C2=9B, which appear only
    // after the encoded words are decoded, and raw in the report. Removing them before decoding
    // would miss the first sort.
    const ReturnedMessage reading = Read(raw);
    // Only the control byte goes, and the printable rest of the sequence stays: ESC and "]0;owned"
    // become "]0;owned". The name is put in quotes as it now holds special characters.
    EXPECT_EQ(reading.from, "\"M\xC3\xBCller ]0;owned\" <mailer-daemon@x.example>");
    // U+009B is the two bytes C2 9B in UTF-8 and must go as a whole, leaving "2J". The literal is
    // split so that the e is not read as part of "\x9F".
    EXPECT_EQ(reading.subject, "Gr\xC3\xBC\xC3\x9F"
                               "e [31mred2J");
    ASSERT_EQ(reading.recipients.size(), 1u) << "an address with a control byte is none";
    EXPECT_EQ(reading.recipients[0].diagnostic, "550 [2Jgone");
    // Neither the message nor the report carries a date here, and the day stays empty instead of
    // falling back to today.
    EXPECT_EQ(reading.day, "");
}

// Everything that can be parsed gets some kind, if only Other. A refusal is left for an empty
// input and for one that does not start with a header.
TEST(ReturnedMessageTest, OnlyAMessageGMimeCannotReadIsRefused)
{
    for (const std::string& raw : {std::string(), std::string("\x01\x02 no header here\n\nbody")})
    {
        ReturnedMessage reading;
        // Filled beforehand to show that the result is reset even when reading fails, so a caller
        // reusing the object cannot act on the previous message's member.
        reading.member = "left over";
        std::string error;
        EXPECT_FALSE(ReadReturnedMessage(raw, Rules(), reading, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(reading.member.empty());
    }
}

// The subject that asks for removal is set per list. It is compared without outer blanks, reply
// prefixes or regard to case, so "  Abmelden " matches "AW: WG: abmelden".
TEST(ReturnedMessageTest, RemovalSubjectFollowsTheList)
{
    ReturnRules rules = Rules();
    rules.removeSubject = "  Abmelden ";
    ReturnedMessage reading;
    std::string error;
    const std::string raw = "From: ann@example.org\nSubject: AW: WG: abmelden\n\nbitte\n";
    ASSERT_TRUE(ReadReturnedMessage(raw, rules, reading, error)) << error;
    EXPECT_EQ(reading.kind, ReturnKind::Unsubscribe);
    // There is no token in the message, so the sender is the one to remove.
    EXPECT_EQ(reading.member, "ann@example.org");

    // "Remove" is now a person's word, and an empty removal subject takes no empty subject.
    ASSERT_TRUE(ReadReturnedMessage("From: ann@example.org\nSubject: Remove\n\nx\n", rules, reading,
                                    error));
    EXPECT_EQ(reading.kind, ReturnKind::Other);
    // Compared as they stand, an empty rule and an empty subject would be equal, and each mail
    // without a subject would remove its sender.
    rules.removeSubject.clear();
    ASSERT_TRUE(
        ReadReturnedMessage("From: ann@example.org\nSubject:\n\nx\n", rules, reading, error));
    EXPECT_EQ(reading.kind, ReturnKind::Other);
}

// The removal word must be the whole subject once the prefixes are gone, while "unsubscribe" need
// only come first and may be followed by an address and a token. "Vacation" and "Absence" count
// only with a colon, which keeps "Vacation photos" a person's subject; "out of the office" may
// also stand later in the line.
TEST(ReturnedMessageSubjectTest, MarksAndWordsOfSubjects)
{
    struct Case
    {
        const char* subject;
        bool removal;
        bool outOfOffice;
    };
    const Case cases[] = {
        {"Remove", true, false},
        {"  re: Re:RE:  remove  ", true, false},
        {"Fwd: Fw: AW: WG: REMOVE", true, false},
        {"Re: Remove me please", false, false},
        {"unsubscribe ann@example.org 0123", true, false},
        {"Re: UNSUBSCRIBE", true, false},
        {"Please unsubscribe me", false, false},
        {"Out of Office: June news", false, true},
        {"Automatic reply: June news", false, true},
        {"AutoReply: June news", false, true},
        {"Abwesenheitsnotiz: June news", false, true},
        {"Absence: June news", false, true},
        {"Vacation: June news", false, true},
        {"Ann Smith is out of the office.", false, true},
        {"Re: June news", false, false},
        {"Vacation photos", false, false},
        {"Absence of evidence", false, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsRemovalSubject(c.subject, "Remove"), c.removal) << c.subject;
        EXPECT_EQ(IsOutOfOfficeSubject(c.subject), c.outOfOffice) << c.subject;
    }
    // Prefixes are removed one after another until none is left, along with the blanks between and
    // around them.
    EXPECT_EQ(WithoutReplyPrefixes(" Re: Fwd:  June news "), "June news");
    EXPECT_FALSE(IsRemovalSubject("", ""));
}

TEST(ReturnedMessageCodesTest, CodesStandOnTheirOwn)
{
    struct Case
    {
        const char* text;
        const char* code;
    };
    const Case cases[] = {
        {"said: 550 5.1.1 <ann@example.org>: unknown", "5.1.1"},
        {"550-5.7.26 Unauthenticated email", "5.7.26"},
        {"(#5.1.1)", "5.1.1"},
        {"550 5.0.0 not taken: 5.1.1 mailbox unavailable", "5.1.1"}, // the one with a cause
        {"550 5.0.0 not taken", "5.0.0"},
        {"198.51.100.4 does not like recipient. Remote host said: 554 Mailbox locked", "554"},
        {"host 5.1.1.9 and 10.4.5.6 and v5.1.1 and 5.1.1234", ""},
        {"on 10/06/2024 14:03, port 4567, 5501 items, 550x", ""},
        {"250 2.0.0 Ok: queued", ""}, // no failure
        {"452 Too many recipients.", "452"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindFailureCode(c.text), c.code) << c.text;
}

// Hard is kept for codes that say the address itself is wrong. 5.1.8 is the exception among the
// 5.1 codes here, since it concerns the sender's address. A bare 550, 5.0.0 or no code at all
// gives no cause and stays Soft, although the leading 5 means a permanent failure.
TEST(ReturnedMessageCodesTest, FateOfEachClass)
{
    struct Case
    {
        const char* code;
        RecipientFate fate;
    };
    const Case cases[] = {
        {"5.1.1", RecipientFate::Hard},
        {"5.1.2", RecipientFate::Hard},
        {"5.1.10", RecipientFate::Hard},
        {"5.1.8", RecipientFate::SenderProblem},
        {"5.2.2", RecipientFate::Soft},
        {"5.3.4", RecipientFate::Soft},
        {"5.4.4", RecipientFate::Soft},
        {"4.2.2", RecipientFate::Soft},
        {"5.7.1", RecipientFate::SenderProblem},
        {"5.7.26", RecipientFate::SenderProblem},
        {"5.6.0", RecipientFate::SenderProblem},
        {"5.0.0", RecipientFate::Soft},
        {"5.5.0", RecipientFate::Soft},
        {"550", RecipientFate::Soft},
        {"421", RecipientFate::Soft},
        {"", RecipientFate::Soft},
        {"2.0.0", RecipientFate::NotFailed},
    };
    // Compared by name, so that a failure prints "Hard" against "Soft" and the code it was about.
    for (const Case& c : cases)
        EXPECT_STREQ(FateName(FateOfCode(c.code)), FateName(c.fate)) << c.code;
}

// Extra blank lines, before the first block or between two, make no empty blocks, and the last
// block needs no line end. The indented "  two" continues the field above it instead of starting a
// new one.
TEST(ReturnedMessageFieldsTest, BlocksAreReadAsHeaders)
{
    const std::string content = "\n\nReporting-MTA: dns; x\n\n\n\nfinal-recipient: rfc822; a@b\n"
                                "Diagnostic-Code: smtp; 550 one\n  two\n\n"
                                "Final-Recipient: rfc822; c@d";
    const std::vector<ReportFieldBlock> blocks = ReadReportFieldBlocks(content);
    ASSERT_EQ(blocks.size(), 3u);
    // The field is written "Reporting-MTA" in the text and "final-recipient" is asked for as
    // "Final-Recipient": names match without regard to case.
    EXPECT_EQ(blocks[0].Field("reporting-mta"), "dns; x");
    EXPECT_EQ(blocks[1].Field("Final-Recipient"), "rfc822; a@b");
    // Only looks for the continued word, so the test does not fix which blanks remain where the
    // lines were folded.
    EXPECT_NE(blocks[1].Field("Diagnostic-Code").find("two"), std::string::npos);
    EXPECT_EQ(blocks[2].Field("Final-Recipient"), "rfc822; c@d");
    // A field that is absent reads the same as an empty one, so callers cannot tell the two apart
    // by the value.
    EXPECT_EQ(blocks[2].Field("Action"), "");
    EXPECT_TRUE(ReadReportFieldBlocks("").empty());
    // Text without a single "name: value" line makes no block at all, not a block without fields.
    EXPECT_TRUE(ReadReportFieldBlocks("no fields here at all").empty());
}

// A token counts only if it is the one UnsubscribeToken makes for the address found beside it. It
// may be wrapped in punctuation, percent-encoded or differ in letter case, but one character less
// or more makes it no token.
TEST(ReturnedMessageTokenTest, OnlyATokenOfTheAddressBesideItNamesIt)
{
    std::string ann;
    std::string carl;
    ASSERT_TRUE(UnsubscribeToken(kKey, "ann@example.org", ann));
    ASSERT_TRUE(UnsubscribeToken(kKey, "Carl.Jones@example.org", carl));
    struct Case
    {
        std::string text;
        const char* address;
    };
    const Case cases[] = {
        {"unsubscribe ann@example.org " + ann, "ann@example.org"},
        {"Unsubscribe <ann@example.org> token=" + ann + ".", "ann@example.org"},
        // A pasted target, percent-encoded.
        {"mailto:news@example.com?subject=unsubscribe%20ann%40example.org%20" + ann,
         "ann@example.org"},
        {"a client writing the token in capitals: ann@example.org " +
             std::string(1, static_cast<char>(std::toupper(ann[0]))) + ann.substr(1),
         "ann@example.org"},
        {"carl.jones@example.org " + carl, ""}, // the token is of the address as stored
        {"ann@example.org " + carl, ""},
        {"ann@example.org " + ann.substr(1), ""},
        {"ann@example.org " + ann + "0", ""},
        {"no address " + ann, ""},
    };
    for (const Case& c : cases)
    {
        // Filled beforehand so that the comparison below also proves a failed search empties the
        // output.
        std::string address = "left over";
        // An empty expected address means that the search must return false.
        EXPECT_EQ(FindTokenAddress(c.text, kKey, address), *c.address != '\0') << c.text;
        EXPECT_EQ(address, c.address) << c.text;
    }
    std::string address;
    // The same text is found above with kKey. With an empty key no token can vouch for an address,
    // so the search must fail.
    EXPECT_FALSE(FindTokenAddress("ann@example.org " + ann, "", address));
}

} // namespace

/*
 * Feeds prepared server texts to the code that turns raw SMTP and POP3 bytes into replies, with no
 * connection involved. The collector tests put bytes in pieces and check when a reply counts as
 * complete, what text it gives and which bytes stay behind; a function passed to the collector
 * decides when an SMTP reply is whole. The parsing tests start from whole texts, in the form the
 * collector gives out: lines joined by CRLF, without the last line end. From these they read
 * codes, extensions, status and listing entries.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "transport/CReplyCollector.h"
#include "transport/Pop3Reply.h"
#include "transport/SmtpReply.h"

namespace
{

struct CollectCase
{
    std::vector<std::string> pieces;
    ReplyState state;
    std::string text; // the reply, or the bytes so far when not complete
};

// Goes on putting after a reply is complete, so a row can show that later pieces leave it
// unchanged.
ReplyState PutAll(CReplyCollector& collector, const std::vector<std::string>& pieces)
{
    for (const std::string& piece : pieces)
        collector.Put(piece);
    return collector.State();
}

} // namespace

TEST(ReplyCollector, SmtpRepliesInAnyPieces)
{
    // A complete reply loses its last line end, and bare line feeds between its lines become CRLF.
    // An incomplete one gives back its bytes as they came, line end included. In the last row "250
    // c" arrives after the reply is whole and is dropped.
    const CollectCase cases[] = {
        {{"250 ok\r\n"}, ReplyState::Complete, "250 ok"},
        {{"25", "0 o", "k\r", "\n"}, ReplyState::Complete, "250 ok"},
        {{"250 ok\n"}, ReplyState::Complete, "250 ok"}, // bare LF
        {{"250-a\r\n", "250 b\r\n"}, ReplyState::Complete, "250-a\r\n250 b"},
        {{"250-a\n250-b\r\n250 c\n"}, ReplyState::Complete, "250-a\r\n250-b\r\n250 c"},
        {{"250-a\r\n"}, ReplyState::NeedMore, "250-a\r\n"}, // continuation
        {{"250 ok"}, ReplyState::NeedMore, "250 ok"},       // no line end yet
        {{"250 ok\r"}, ReplyState::NeedMore, "250 ok\r"},
        {{"\r\n"}, ReplyState::Complete, ""},
        {{"garbage\r\n"}, ReplyState::Complete, "garbage"}, // judged later
        {{"250-a\r\n", "250 b\r\n", "250 c\r\n"}, ReplyState::Complete, "250-a\r\n250 b"},
    };
    for (const CollectCase& c : cases)
    {
        // The rule passed in separates a continuation line from the last one; the collector itself
        // knows only line ends.
        CReplyCollector collector(IsWholeSmtpReply);
        // The first piece serves as the row's name, so every row needs at least one.
        EXPECT_EQ(PutAll(collector, c.pieces), c.state) << c.pieces.front();
        EXPECT_EQ(collector.Take(), c.text) << c.pieces.front();
    }
}

// A command group's replies may arrive together (RFC 2920 section 3.2): the collector that
// keeps the rest takes the first whole reply and hands the following bytes on untouched.
TEST(ReplyCollector, KeepsTheRepliesAfterTheFirst)
{
    struct Case
    {
        std::vector<std::string> pieces;
        ReplyState state;
        std::string text; // the first reply, or the bytes so far
        // Empty when nothing follows the reply and also while the reply is still incomplete.
        std::string rest;
    };
    // The reply's line ends are made uniform but the rest keeps its own: "354 go\n" stays with its
    // bare line feed. The rest may also stop in the middle of a reply, as "55" does, and must then
    // be joined with what arrives later.
    const Case cases[] = {
        {{"250 a\r\n250 b\r\n354 go\r\n"}, ReplyState::Complete, "250 a", "250 b\r\n354 go\r\n"},
        {{"250-a\r\n250 b\r\n55"}, ReplyState::Complete, "250-a\r\n250 b", "55"},
        {{"250 a\n354 go\n"}, ReplyState::Complete, "250 a", "354 go\n"}, // bare LF
        {{"250-a\r\n", "250-b\r\n250 c\r\n5"},
         ReplyState::Complete,
         "250-a\r\n250-b\r\n250 c",
         "5"},
        {{"250-a\r\n554 no\r\n250 c\r\n"},
         ReplyState::Complete,
         "250-a\r\n554 no",
         "250 c\r\n"}, // mixed codes: judged later, the rest stays apart
        {{"250 a\r"}, ReplyState::NeedMore, "250 a\r", ""},
        {{"250-a\r\n"}, ReplyState::NeedMore, "250-a\r\n", ""},
        {{"250 a\r\n"}, ReplyState::Complete, "250 a", ""},
    };
    for (const Case& c : cases)
    {
        CReplyCollector collector(IsWholeSmtpReply);
        // Set before the first Put. Without it, bytes after the first whole reply are dropped, as
        // the previous test shows.
        collector.KeepRest();
        EXPECT_EQ(PutAll(collector, c.pieces), c.state) << c.pieces.front();
        EXPECT_EQ(collector.Take(), c.text) << c.pieces.front();
        EXPECT_EQ(collector.TakeRest(), c.rest) << c.pieces.front();
    }
}

// Take also empties the collector: the second Put starts a new reply, where a Put on a complete
// one not yet taken would add nothing.
TEST(ReplyCollector, WithoutARuleEveryLineEndsAReply)
{
    CReplyCollector collector;
    EXPECT_EQ(collector.Put("+OK ready\n"), ReplyState::Complete);
    EXPECT_EQ(collector.Take(), "+OK ready");
    EXPECT_EQ(collector.Put("-ERR a\r\n"), ReplyState::Complete);
    EXPECT_EQ(collector.Take(), "-ERR a");
}

TEST(ReplyCollector, SizeLimit)
{
    const std::size_t limit = CReplyCollector::kMaxReplyBytes;
    CReplyCollector full;
    // Exactly the limit is still allowed; only the line end is missing.
    EXPECT_EQ(full.Put(std::string(limit, 'x')), ReplyState::NeedMore);
    EXPECT_EQ(full.Size(), limit);
    // The piece that would go over the limit is not stored, so the size stays where it was.
    EXPECT_EQ(full.Put("x\r\n"), ReplyState::TooLong);
    EXPECT_EQ(full.Size(), limit);

    CReplyCollector exact;
    // The line end counts towards the limit: limit - 2 characters and CRLF fill it exactly.
    EXPECT_EQ(exact.Put(std::string(limit - 2, 'x') + "\r\n"), ReplyState::Complete);
    EXPECT_EQ(exact.Put("more\r\n"), ReplyState::Complete); // nothing is taken after a reply
}

TEST(SmtpReply, LastLineCodeAndTheMixedCodeRule)
{
    struct Case
    {
        std::string reply;
        int code;
        bool sameCodes;
        std::string last;
    };
    // The code is that of the last line, so "554-no" followed by "250 ok" gives 250, and sameCodes
    // is what reveals the disagreement. Without three leading digits the code is -1, and sameCodes
    // stays true because there are no codes to differ. Three digits alone are enough.
    const Case cases[] = {
        {"250 ok", 250, true, "250 ok"},
        {"220-hi\r\n220 there", 220, true, "220 there"},
        {"250-Thanks\r\n554 rejected", 554, false, "554 rejected"},
        {"554-no\r\n250 ok", 250, false, "250 ok"},
        {"garbage", -1, true, "garbage"},
        {"25", -1, true, "25"},
        {"", -1, true, ""},
        {"2x0 ok", -1, true, "2x0 ok"},
        {"250", 250, true, "250"},
    };
    for (const Case& c : cases)
    {
        const SmtpReply parsed = ParseSmtpReply(c.reply);
        EXPECT_EQ(parsed.code, c.code) << c.reply;
        EXPECT_EQ(parsed.sameCodes, c.sameCodes) << c.reply;
        EXPECT_EQ(parsed.last, c.last) << c.reply;
    }
    // The lines are joined with " / " so that the text fits on one line.
    EXPECT_EQ(MixedCodesText("250-Thanks\r\n554 rejected"),
              "Reply lines with different codes: 250-Thanks / 554 rejected");
}

TEST(SmtpReply, WholeRepliesAndExtensions)
{
    EXPECT_TRUE(IsWholeSmtpReply("250 ok"));
    EXPECT_TRUE(IsWholeSmtpReply("250-a\r\n250 b"));
    EXPECT_FALSE(IsWholeSmtpReply("250-a"));
    // The last line decides: it is a continuation, so more must come although an earlier line
    // looked final.
    EXPECT_FALSE(IsWholeSmtpReply("250 a\r\n250-b"));
    EXPECT_TRUE(IsWholeSmtpReply("abc-"));  // no code: nothing more to wait for
    EXPECT_FALSE(IsWholeSmtpReply("250-")); // a continuation line with an empty text

    struct Case
    {
        std::string reply;
        bool startTls;
    };
    // The keyword is compared as a whole word and without regard to case. Parameters may follow
    // it, but neither a longer word such as STARTTLSX nor a shorter one such as START counts.
    const Case cases[] = {
        {"250-mx\r\n250-PIPELINING\r\n250 STARTTLS", true},
        {"250-mx\r\n250 starttls", true},
        {"250-mx\r\n250 STARTTLS extra", true},
        {"250-mx\r\n250 AUTH LOGIN", false},
        {"250 STARTTLS", true}, // the first line names the server, but is read alike
        {"250-mx\r\n250 STARTTLSX", false},
        {"250-mx\r\n250 START", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OffersExtension(c.reply, "STARTTLS"), c.startTls) << c.reply;
}

TEST(SmtpReply, TooLargeForTheServer)
{
    // Two forms count: the client's own message about the SIZE limit, and a 552 or 554 reply with
    // 5.3.4 directly after the code. The number must stand alone, so 5.3.41 does not match, nor
    // does a 5.3.4 further on in the text. A 452 is a temporary refusal and stays out.
    const std::pair<const char*, bool> cases[] = {
        {"Message too large for the server: 300 bytes, the server takes at most 200 (SIZE)", true},
        {"552 5.3.4 Message size exceeds fixed limit", true},
        {"554 5.3.4", true},
        {"552-5.3.4 first\r\n552 5.3.4 Message too big", true},
        {"552 5.2.2 Mailbox full", false}, // the mailbox, not the message
        {"452 4.3.4 Message too big for now", false},
        {"552 5.3.41 Other", false},
        {"550 5.7.1 5.3.4 in the text", false},
        {"Connection lost while sending", false},
    };
    for (const auto& [reply, tooLarge] : cases)
        EXPECT_EQ(SaysTooLarge(reply), tooLarge) << reply;
}

TEST(SmtpReply, EnhancedStatusCodes)
{
    struct Case
    {
        const char* reply;
        bool present;
        EnhancedStatus status;
    };
    // The first number must equal the first digit of the reply code, so 5.1.1 after 250 is
    // ignored. The other two take one to three digits: 302 is read, 1000 is not. The status must
    // end at a space or at the end of the line, which rules out "2.1.5x".
    const Case cases[] = {
        {"250 2.1.5 Ok", true, {2, 1, 5}},
        {"250 2.0.0", true, {2, 0, 0}},
        {"250-first\r\n250 2.6.0 queued as 1", true, {2, 6, 0}},
        {"550 5.1.1 no such user", true, {5, 1, 1}},
        {"452 4.5.302 too many", true, {4, 5, 302}},
        {"250 ok", false, {}},
        {"250 5.1.1 class differs from the code", false, {}},
        {"250 2.1", false, {}},
        {"250 2.1.5x", false, {}},
        {"250 2..5", false, {}},
        {"250 2.1000.5 too many digits", false, {}},
        {"250", false, {}},
        {"garbage", false, {}},
    };
    for (const Case& c : cases)
    {
        const std::optional<EnhancedStatus> status = ReplyEnhancedStatus(c.reply);
        // Stops at a mismatch, so the fields below are read only from a status that is there.
        ASSERT_EQ(status.has_value(), c.present) << c.reply;
        if (!status)
            continue;
        EXPECT_EQ(status->klass, c.status.klass) << c.reply;
        EXPECT_EQ(status->subject, c.status.subject) << c.reply;
        EXPECT_EQ(status->detail, c.status.detail) << c.reply;
    }
}

TEST(Pop3Reply, StatusIndicator)
{
    struct Case
    {
        std::string reply;
        bool positive;
    };
    // Only the first three characters count, in either case, which is why "+OKAY" is positive. A
    // leading space or a missing plus sign makes the reply negative, as does an empty one.
    const Case cases[] = {
        {"+OK", true},      {"+OK ready", true}, {"+ok", true}, {"+Ok x", true}, {"+OKAY", true},
        {"-ERR no", false}, {"+O", false},       {"", false},   {" +OK", false}, {"OK", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPositivePop3Reply(c.reply), c.positive) << c.reply;
}

TEST(Pop3Reply, ListingLines)
{
    struct Case
    {
        std::string line;
        bool read;
        unsigned number = 0;
        std::string value = {};
    };
    // Numbers start at 1 and carry no sign; 99999999999 is too large for a 32-bit number. Blanks
    // or tabs separate the value, which ends at the next blank and may have 70 characters but not
    // 71. Control characters and bytes beyond ASCII are refused. The literal with \x01 is split
    // because the following c would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"1 whqtswO00WBw418f9t5JxYwZ", true, 1, "whqtswO00WBw418f9t5JxYwZ"},
        {"2 200", true, 2, "200"},
        {"17\t\tabc", true, 17, "abc"},
        {"3 1200 more words", true, 3, "1200"}, // RFC 1939 section 5 allows text after a size
        {"4 " + std::string(70, 'x'), true, 4, std::string(70, 'x')},
        {"4 " + std::string(71, 'x'), false},
        {"0 abc", false},
        {"-1 abc", false},
        {"+1 abc", false},
        {"1", false},
        {"1 ", false},
        {"abc", false},
        {"1abc def", false},
        {"1 ab\x01"
         "c",
         false},
        {"1 \xC3\xA9t\xC3\xA9", false},
        {"99999999999 abc", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        Pop3Entry entry;
        // Stops the test on a mismatch, since the entry's fields mean something only after a
        // successful read.
        ASSERT_EQ(ParsePop3Entry(c.line, entry), c.read) << c.line;
        if (!c.read)
            continue;
        EXPECT_EQ(entry.number, c.number) << c.line;
        EXPECT_EQ(entry.value, c.value) << c.line;
    }

    std::uint64_t size = 0;
    EXPECT_TRUE(ParsePop3Size("10485760", size));
    EXPECT_EQ(size, 10485760u);
    // The whole text must be digits: no sign, blank or unit, and not empty. The last one has 23
    // digits, more than 64 bits can hold, and must be refused instead of wrapping round.
    for (const char* bad : {"", "12x", "-1", " 12", "99999999999999999999999"})
        EXPECT_FALSE(ParsePop3Size(bad, size)) << bad;
}

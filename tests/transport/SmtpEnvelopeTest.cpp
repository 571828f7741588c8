// What a server's EHLO reply announces, and the envelope written for it: the commands of a
// message, the addresses that cannot go, and SIZE. No I/O.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "mime/CMailMessage.h"
#include "transport/CEnvelopeWriter.h"
#include "transport/SmtpExtensions.h"

namespace
{

// A message from the list to the addresses given, by kind.
std::unique_ptr<CMailMessage> Message(const std::string& to, const std::string& cc = {},
                                      const std::string& bcc = {})
{
    auto message = std::make_unique<CMailMessage>();
    message->m_from.m_strAddress = "list@example.org";
    message->m_strSubject = "News";
    // The order here is the order of adding, not what the envelope is bound to follow. The pairs
    // hold pointers to the parameters, so the addresses are not copied and stay valid until the
    // function returns.
    const std::pair<const std::string*, int> recipients[] = {
        {&to, CMailMessage::To}, {&cc, CMailMessage::Cc}, {&bcc, CMailMessage::Bcc}};
    for (const auto& [address, kind] : recipients)
        if (!address->empty())
        {
            CMailAddress recipient;
            recipient.m_strAddress = *address;
            message->AddRecipient(recipient, kind);
        }
    message->SetText("Hello\r\n");
    return message;
}

// Only SMTPUTF8 is set; the other extensions keep their defaults, so a difference from a default
// server comes from this one flag.
SmtpExtensions Utf8Server()
{
    SmtpExtensions server;
    server.smtpUtf8 = true;
    return server;
}

} // namespace

TEST(SmtpExtensions, WhatTheEhloReplyAnnounces)
{
    struct Case
    {
        const char* name;
        const char* reply;
        // Filled by position, in the order SmtpExtensions declares its fields: the second value is
        // pipelining, the sixth size, the seventh sizeLimit. Reordering the flags there would
        // still compile and silently change what these rows expect.
        SmtpExtensions expected;
    };
    // SIZE sets two fields: size says the keyword was there, sizeLimit holds its number, with 0
    // for no limit. 99999999999999999999 is above the largest 64-bit value, 18446744073709551615,
    // so size is true and sizeLimit stays 0.
    const Case cases[] = {
        {"everything",
         "250-mx.example.org\r\n250-PIPELINING\r\n250-CHUNKING\r\n250-SIZE 10240000\r\n"
         "250-ENHANCEDSTATUSCODES\r\n250-SMTPUTF8\r\n250 STARTTLS",
         {true, true, true, true, true, true, 10240000}},
        {"keywords in any letter case, SIZE without a limit",
         "250-mx\r\n250-pipelining\r\n250 size",
         {false, true, false, false, false, true, 0}},
        {"a SIZE limit too large to hold sets none",
         "250-mx\r\n250 SIZE 99999999999999999999",
         {false, false, false, false, false, true, 0}},
        {"the greeting line names no extension", "250 mx PIPELINING CHUNKING", {}},
        {"nothing announced", "250 mx", {}},
    };
    for (const Case& c : cases)
    {
        const SmtpExtensions offer = ReadExtensions(c.reply);
        // Compared field by field, so that a failure names the extension as well as the case.
        EXPECT_EQ(offer.startTls, c.expected.startTls) << c.name;
        EXPECT_EQ(offer.pipelining, c.expected.pipelining) << c.name;
        EXPECT_EQ(offer.chunking, c.expected.chunking) << c.name;
        EXPECT_EQ(offer.enhancedCodes, c.expected.enhancedCodes) << c.name;
        EXPECT_EQ(offer.smtpUtf8, c.expected.smtpUtf8) << c.name;
        EXPECT_EQ(offer.size, c.expected.size) << c.name;
        EXPECT_EQ(offer.sizeLimit, c.expected.sizeLimit) << c.name;
    }
}

// The command group of a message: MAIL with its parameters, then one RCPT per recipient in
// the order To, Cc, Bcc, each address in its wire form; or why it cannot go, and then no group.
TEST(SmtpEnvelope, TheCommandsOfAMessage)
{
    struct Case
    {
        const char* name;
        SmtpExtensions server;
        // Makes Case move-only: the array builds its rows in place, and loops must take them by
        // reference.
        std::unique_ptr<CMailMessage> message;
        // 0 leaves the SIZE parameter out; 1234 gives " SIZE=1234" on MAIL FROM.
        std::uint64_t size;
        std::string group; // with DATA
        // Compared only when fault is empty; the 0 in the refused rows is a filler.
        int recipients;
        std::string fault;
    };
    // One bad address refuses the whole message: with a good To and a UTF-8 Cc the group is empty,
    // not shortened. The bakery domain is split into two literals because a hex escape takes in
    // every hex digit after it, and the "c" would join \xA4. In the line break case the fault
    // spells CR and LF out as the visible text \x0D\x0A, so it stays on one line.
    const Case cases[] = {
        {"To, Cc and Bcc in order",
         {},
         Message("a@example.org", "b@example.org", "c@example.org"),
         0,
         "MAIL FROM:<list@example.org>\r\nRCPT TO:<a@example.org>\r\nRCPT TO:<b@example.org>\r\n"
         "RCPT TO:<c@example.org>\r\nDATA\r\n",
         3,
         ""},
        {"SIZE declared",
         {},
         Message("a@example.org"),
         1234,
         "MAIL FROM:<list@example.org> SIZE=1234\r\nRCPT TO:<a@example.org>\r\nDATA\r\n",
         1,
         ""},
        {"an accented domain goes as its A-label, without SMTPUTF8",
         {},
         Message("info@m\xC3\xBCller-b\xC3\xA4"
                 "ckerei.de"),
         0,
         "MAIL FROM:<list@example.org>\r\nRCPT TO:<info@xn--mller-bckerei-hfb76a.de>\r\nDATA\r\n",
         1,
         ""},
        {"a UTF-8 local part asks for SMTPUTF8, after SIZE", Utf8Server(),
         Message("zo\xC3\xAB@example.org"), 99,
         "MAIL FROM:<list@example.org> SIZE=99 SMTPUTF8\r\nRCPT TO:<zo\xC3\xAB@example.org>\r\n"
         "DATA\r\n",
         1, ""},
        {"a UTF-8 local part to a server without SMTPUTF8",
         {},
         Message("a@example.org", "zo\xC3\xAB@example.org"),
         0,
         "",
         0,
         "The server does not accept UTF-8 addresses (no SMTPUTF8): zo\xC3\xAB@example.org"},
        {"a line break in an address",
         {},
         Message("a@example.org\r\nRCPT TO:<b@example.org>"),
         0,
         "",
         0,
         "Invalid address: a@example.org\\x0D\\x0ARCPT TO:<b@example.org>"},
        {"no recipient", {}, Message(""), 0, "", 0, "The message has no recipient"},
    };
    for (const Case& c : cases)
    {
        const CEnvelopeWriter envelope(c.server);
        std::string commands;
        // No count can be -1, so a match below shows that Commands set it.
        int recipients = -1;
        EXPECT_EQ(envelope.Commands(*c.message, c.size, commands, recipients), c.fault) << c.name;
        EXPECT_EQ(envelope.Group(*c.message, c.size), c.group) << c.name;
        if (c.fault.empty())
        {
            // Commands leaves DATA to its caller while Group includes it; apart from that both
            // must give the same bytes.
            EXPECT_EQ(commands + "DATA\r\n", c.group) << c.name;
            EXPECT_EQ(recipients, c.recipients) << c.name;
        }
    }
}

// Addresses that are not ASCII are judged before the first command, the Reply-To address of
// the header block too; ASCII ones are left to their own command.
TEST(SmtpEnvelope, AddressesThatAreNotAscii)
{
    // Starts as the opposite of the expected result, so the check below proves that the call wrote
    // it.
    bool utf8 = true;
    // The trailing line break is no fault here, since the address is all ASCII; Commands is what
    // refuses a line break, as in the table above.
    EXPECT_EQ(CEnvelopeWriter({}).MessageAddressFault(*Message("a@example.org\r\n"), utf8), "");
    EXPECT_FALSE(utf8);

    // The recipient and the sender are plain ASCII, so the fault below can only come from
    // Reply-To.
    const std::unique_ptr<CMailMessage> message = Message("a@example.org");
    message->m_replyTo.m_strAddress = "zo\xC3\xAB@example.org";
    EXPECT_EQ(CEnvelopeWriter({}).MessageAddressFault(*message, utf8),
              "The server does not accept UTF-8 addresses (no SMTPUTF8): zo\xC3\xAB@example.org");
    EXPECT_EQ(CEnvelopeWriter(Utf8Server()).MessageAddressFault(*message, utf8), "");
    EXPECT_TRUE(utf8);

    std::string wire;
    // Only the domain is accented, so it converts to an A-label and even a server without SMTPUTF8
    // can take the address.
    EXPECT_EQ(CEnvelopeWriter({}).AddressFault("reader@m\xC3\xBCller.de", wire), "");
    EXPECT_EQ(wire, "reader@xn--mller-kva.de");
}

// SIZE: the size is measured only where the server announced it, and a message beyond its
// limit is refused with both figures.
TEST(SmtpEnvelope, SizeAgainstTheServersLimit)
{
    const std::unique_ptr<CMailMessage> message = Message("a@example.org");
    SmtpExtensions server;
    // Starts at 1 so that the 0 below is seen to be written; 0 is also the value that keeps SIZE
    // off MAIL FROM.
    std::uint64_t size = 1;
    EXPECT_TRUE(CEnvelopeWriter(server).SizeFits(*message, size));
    EXPECT_EQ(size, 0u);

    // sizeLimit is still 0 here: the message is measured but held to no limit.
    server.size = true;
    EXPECT_EQ(CEnvelopeWriter(server).SizeFault(*message, size), "");
    // Stops the test on 0, because measured - 1 below is unsigned and would wrap round to a huge
    // limit.
    ASSERT_GT(size, 0u);
    // Kept apart because the later calls write to size again.
    const std::uint64_t measured = size;

    // The limit is inclusive: with a limit of 500, a message of 500 bytes fits and one of 501 does
    // not.
    server.sizeLimit = measured;
    EXPECT_TRUE(CEnvelopeWriter(server).SizeFits(*message, size));
    server.sizeLimit = measured - 1;
    EXPECT_EQ(CEnvelopeWriter(server).SizeFault(*message, size),
              "Message too large for the server: " + std::to_string(measured) +
                  " bytes, the server takes at most " + std::to_string(measured - 1) + " (SIZE)");
}

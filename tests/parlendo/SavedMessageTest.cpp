#include <gtest/gtest.h>

#include "parlendo/SavedMessage.h"

namespace
{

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

TEST(SavedMessageTest, PartsAreTakenAsTheMessageShowsThem)
{
    // Related HTML with one image it shows and one it does not, a Latin-1 text, an attachment
    // in quoted-printable: the shown image is inline, the other an attachment.
    const std::string saved = Crlf(
        "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= [NAME]\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
        "--m\nContent-Type: multipart/related; boundary=\"r\"\n\n"
        "--r\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
        "--a\nContent-Type: text/plain; charset=iso-8859-1\n"
        "Content-Transfer-Encoding: quoted-printable\n\nK=F6ln\n"
        "--a\nContent-Type: text/html; charset=utf-8\n\n<img src=\"CID:logo@x\">\n--a--\n"
        "--r\nContent-Type: image/png\nContent-ID: <logo@x>\nContent-Transfer-Encoding: base64\n\n"
        "UE5H\n"
        "--r\nContent-Type: image/gif\nContent-ID: <unused@x>\n\nGIF\n--r--\n"
        "--m\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n"
        "Content-Transfer-Encoding: quoted-printable\n\n%PDF=00=FF\n--m--\n");
    SavedMessage message;
    std::string error;
    ASSERT_TRUE(ReadSavedMessage(saved, "news.eml", message, error)) << error;
    EXPECT_EQ(message.subject, "Gr\xC3\xBC\xC3\x9F"
                               "e [NAME]");
    EXPECT_EQ(message.text, "K\xC3\xB6ln");
    EXPECT_EQ(message.html, "<img src=\"CID:logo@x\">");
    ASSERT_EQ(message.inlineParts.size(), 1u);
    EXPECT_EQ(message.inlineParts[0].contentId, "logo@x");
    EXPECT_EQ(message.inlineParts[0].contentType, "image/png");
    EXPECT_EQ(message.inlineParts[0].content, "PNG");
    ASSERT_EQ(message.attachments.size(), 2u);
    EXPECT_EQ(message.attachments[0].contentType, "image/gif");
    EXPECT_EQ(message.attachments[1].fileName, "a.pdf");
    EXPECT_EQ(message.attachments[1].content, std::string("%PDF\0\xFF", 6));
    EXPECT_TRUE(message.leftOut.empty());
}

TEST(SavedMessageTest, SignaturesAreLeftOutAndEncryptedMessagesRefused)
{
    const std::string signedMessage =
        Crlf("Subject: s\nContent-Type: multipart/signed; protocol=\"application/pgp-signature\"; "
             "boundary=\"s\"\n\n--s\nContent-Type: text/plain\n\nsigned text\n"
             "--s\nContent-Type: application/pgp-signature\n\nSIG\n--s--\n");
    SavedMessage message;
    std::string error;
    ASSERT_TRUE(ReadSavedMessage(signedMessage, "s.eml", message, error)) << error;
    EXPECT_EQ(message.text, "signed text");
    EXPECT_TRUE(message.attachments.empty());
    ASSERT_EQ(message.leftOut.size(), 1u);

    const std::string encrypted = Crlf(
        "Subject: e\nContent-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
        "boundary=\"e\"\n\n--e\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n"
        "--e\nContent-Type: application/octet-stream\n\nDATA\n--e--\n");
    EXPECT_FALSE(ReadSavedMessage(encrypted, "e.eml", message, error));
    EXPECT_EQ(error, "e.eml is encrypted; save it decrypted");
}

} // namespace

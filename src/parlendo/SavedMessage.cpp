/*
 * Turns the bytes of a saved mail into a SavedMessage in three steps: GMime parses the text into a
 * tree, CollectLeaves flattens the tree into a list, and ReadSavedMessage sorts that list into
 * bodies, inline parts and attachments. The bodies are settled before the files, because whether a
 * file is inline depends on the finished HTML. The leaves are borrowed pointers into the parsed
 * message, which therefore has to outlive them. Encryption anywhere in the walked tree refuses the
 * whole message.
 */
#include "parlendo/SavedMessage.h"

#include <gmime/gmime.h>

#include <memory>
#include <string_view>

namespace
{

constexpr std::string_view kCidScheme = "cid:"; // RFC 2392
constexpr const char* kMessageType = "message/rfc822";
constexpr const char* kNoMessage = " holds no mail message GMime can read";
constexpr const char* kEncrypted = " is encrypted; save it decrypted";
constexpr const char* kSignatureLeftOut =
    "the signature of the signed message (the job's copies would no longer match it)";

// GMime's streams, parsers and messages are reference-counted GObjects, so the owner gives back
// its one reference instead of deleting the object.
struct UnrefObject
{
    void operator()(void* object) const
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, UnrefObject>;

// Strings that GMime hands over come from GLib's allocator and must go back through g_free, not
// delete.
struct FreeText
{
    void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, FreeText>;

// GMime's tables, made at the first reading and kept until the program ends: GMime cannot be
// set up again once it has been shut down.
class CGMimeLibrary
{
public:
    CGMimeLibrary() { g_mime_init(); }
    ~CGMimeLibrary() { g_mime_shutdown(); }
    CGMimeLibrary(const CGMimeLibrary&) = delete;
    CGMimeLibrary& operator=(const CGMimeLibrary&) = delete;
};

// Changes ASCII letters only, byte for byte, so the length and every offset stay the same.
// HtmlNames relies on this when it uses a position found in the lowered copy on the original text.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The type without its parameters, in lower case so that it can be compared with literals:
// "Text/HTML; charset=x" gives "text/html".
std::string TypeOf(GMimeObject* object)
{
    const GText type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
    return type ? Lower(type.get()) : std::string();
}

std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// The byte array belongs to the stream, so it is copied here, by length, which keeps zero bytes in
// binary files.
std::string StreamBytes(GMimeStream* stream)
{
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)
                            : std::string();
}

// The part's content with its transfer encoding (base64, quoted-printable) undone.
std::string DecodedContent(GMimePart* part)
{
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    // A part without content becomes an empty file, not an error.
    if (wrapper == nullptr)
        return {};
    const GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
    return StreamBytes(stream.get());
}

// The leaves of the MIME tree in order: single parts and embedded messages.
void CollectLeaves(GMimeObject* object, std::vector<GMimeObject*>& leaves, SavedMessage& message,
                   bool& encrypted)
{
    // The encrypted and signed kinds are multiparts too, so both must be tested before the general
    // multipart case, which would walk them like any other.
    if (GMIME_IS_MULTIPART_ENCRYPTED(object) || TypeOf(object) == "application/pkcs7-mime")
    {
        // Leaves gathered so far need no clearing: the caller refuses the message once this is
        // set.
        encrypted = true;
        return;
    }
    if (GMIME_IS_MULTIPART_SIGNED(object))
    {
        // Only the signed content is followed. The signature part never becomes a leaf, so it
        // cannot turn up among the attachments.
        GMimeObject* content =
            g_mime_multipart_get_part(GMIME_MULTIPART(object), GMIME_MULTIPART_SIGNED_CONTENT);
        if (content != nullptr)
            CollectLeaves(content, leaves, message, encrypted);
        message.leftOut.emplace_back(kSignatureLeftOut);
        return;
    }
    if (GMIME_IS_MULTIPART(object))
    {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            CollectLeaves(g_mime_multipart_get_part(multipart, i), leaves, message, encrypted);
        return;
    }
    // An embedded message is no multipart, so it lands here whole: its own texts and files are not
    // mixed with those of the outer message.
    leaves.push_back(object);
}

// True when the HTML names the Content-ID by a "cid:" URL (the scheme in any letter case).
bool HtmlNames(const std::string& html, const std::string& contentId)
{
    const std::string lower = Lower(html);
    // The scheme is looked for in the lowered copy, but the Content-ID is compared with the
    // original, as its letter case counts. In <img src="CID:a1@x"> the scheme is found at 10 and
    // the comparison starts at 14.
    for (std::size_t at = lower.find(kCidScheme); at != std::string::npos;
         at = lower.find(kCidScheme, at + 1))
        if (html.compare(at + kCidScheme.size(), contentId.size(), contentId) == 0)
            return true;
    return false;
}

} // namespace

bool ReadSavedMessage(const std::string& content, const std::string& source, SavedMessage& message,
                      std::string& error)
{
    static const CGMimeLibrary library;
    // Clears what an earlier reading left. On an encrypted message the subject is filled in before
    // the refusal, so the result counts only when true is returned.
    message = SavedMessage();
    const GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
    const GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    const GObjectPtr<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!parsed)
    {
        error = source + kNoMessage;
        return false;
    }
    message.subject = Text(g_mime_message_get_subject(parsed.get()));

    // 1. The leaves of the tree, in order.
    std::vector<GMimeObject*> leaves;
    bool encrypted = false;
    if (GMimeObject* body = g_mime_message_get_mime_part(parsed.get()); body != nullptr)
        CollectLeaves(body, leaves, message, encrypted);
    if (encrypted)
    {
        error = source + kEncrypted;
        return false;
    }

    // 2. The bodies: the first plain text and the first HTML that are not attachments.
    std::vector<GMimeObject*> files;
    bool hasText = false;
    bool hasHtml = false;
    for (GMimeObject* leaf : leaves)
    {
        const std::string type = TypeOf(leaf);
        // The order of the tests matters: the cast to GMimePart is made only once the leaf is
        // known to be a text part, which an embedded message is not.
        const bool body = GMIME_IS_TEXT_PART(leaf) && !g_mime_part_is_attachment(GMIME_PART(leaf));
        // The flag, not an empty string, marks the body as found, so an empty first text still
        // counts. Of a plain, an HTML and a second plain part, the last goes to the files.
        if (body && type == "text/plain" && !hasText)
        {
            const GText text(g_mime_text_part_get_text(GMIME_TEXT_PART(leaf)));
            message.text = Text(text.get());
            hasText = true;
        }
        else if (body && type == "text/html" && !hasHtml)
        {
            const GText text(g_mime_text_part_get_text(GMIME_TEXT_PART(leaf)));
            message.html = Text(text.get());
            hasHtml = true;
        }
        else
            files.push_back(leaf);
    }

    // 3. The files: inline where the HTML shows them by their Content-ID, attachments else.
    for (GMimeObject* leaf : files)
    {
        SavedPart part;
        part.contentType = TypeOf(leaf);
        // An embedded message has no content of its own to decode, so it is written out again with
        // its headers as a file. It is always an attachment, even if the HTML names it.
        if (GMIME_IS_MESSAGE_PART(leaf))
        {
            part.contentType = kMessageType;
            part.fileName = Text(g_mime_object_get_content_disposition_parameter(leaf, "filename"));
            GMimeMessage* embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(leaf));
            if (embedded != nullptr)
            {
                const GObjectPtr<GMimeStream> bytes(g_mime_stream_mem_new());
                g_mime_object_write_to_stream(GMIME_OBJECT(embedded), nullptr, bytes.get());
                part.content = StreamBytes(bytes.get());
            }
            message.attachments.push_back(std::move(part));
            continue;
        }
        // The calls below need a GMimePart.
        if (!GMIME_IS_PART(leaf))
            continue;
        part.fileName = Text(g_mime_part_get_filename(GMIME_PART(leaf)));
        part.content = DecodedContent(GMIME_PART(leaf));
        const std::string id = Text(g_mime_object_get_content_id(leaf));
        // All leaves have been through step 2 by now, so an image placed before the HTML in the
        // message is matched as well. A part whose Content-ID the HTML does not name is attached,
        // with contentId left empty.
        if (!id.empty() && HtmlNames(message.html, id))
        {
            part.contentId = id;
            message.inlineParts.push_back(std::move(part));
        }
        else
            message.attachments.push_back(std::move(part));
    }
    return true;
}

/*
 * Wraps the GMime calls that turn raw bytes into a message and read types, headers, addresses and
 * decoded contents from it. ParseMimeMessage sets the library up itself and returns an owned
 * message; the other functions borrow the object they are given and return copies, so their
 * results outlive it.
 */
#include "parlendo/ReturnedMessageGMime.h"

#include "base/TextPieces.h"

namespace
{

// Not copyable, because a second destructor would shut GMime down twice for one set-up.
class CGMimeTables
{
public:
    CGMimeTables() { g_mime_init(); }
    ~CGMimeTables() { g_mime_shutdown(); }
    CGMimeTables(const CGMimeTables&) = delete;
    CGMimeTables& operator=(const CGMimeTables&) = delete;
};

// GMime answers an absent value with a null pointer, from which std::string must not be built.
std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// The first mailbox of the list, looking into groups (RFC 5322 section 3.4) too.
std::string FirstMailboxOf(InternetAddressList* list)
{
    if (list == nullptr)
        return {};
    for (int i = 0; i < internet_address_list_length(list); ++i)
    {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            return Text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        if (INTERNET_ADDRESS_IS_GROUP(address))
        {
            // An empty group such as "undisclosed-recipients:;" yields nothing, so the search goes
            // on to the next entry.
            const std::string member =
                FirstMailboxOf(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
            if (!member.empty())
                return member;
        }
    }
    return {};
}

} // namespace

void UseGMime()
{
    static const CGMimeTables tables;
}

GMimeRef<GMimeMessage> ParseMimeMessage(std::string_view raw)
{
    UseGMime();
    const GMimeRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    const GMimeRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return GMimeRef<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

std::string MimeTypeOf(GMimeObject* object)
{
    // Unlike a header value, this string is allocated for the caller, so GMimeText frees it.
    const GMimeText type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
    return type ? base::LowerAscii(type.get()) : std::string();
}

std::string MimePartContent(GMimePart* part)
{
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (wrapper == nullptr)
        return {};
    const GMimeRef<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
    // The array belongs to the stream, so it is copied out, by length because decoded content may
    // hold zero bytes.
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)
                            : std::string();
}

std::string MimeHeader(GMimeObject* object, const char* name)
{
    return Text(g_mime_object_get_header(object, name));
}

std::string FirstMailbox(GMimeMessage* message, GMimeAddressType type)
{
    return FirstMailboxOf(g_mime_message_get_addresses(message, type));
}

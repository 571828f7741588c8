#pragma once

#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <string_view>

// The GMime objects the reading of a returned message makes, owned the RAII way, and the few
// questions it asks of them.

struct GMimeUnref
{
    void operator()(void* object) const
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <class T> using GMimeRef = std::unique_ptr<T, GMimeUnref>;

struct GMimeFree
{
    void operator()(char* text) const { g_free(text); }
};
using GMimeText = std::unique_ptr<char, GMimeFree>;

// Sets GMime's tables up at the first call and keeps them until the program ends (GMime
// counts its set-ups, so other readers in the program may do the same).
void UseGMime();

// The message in `raw`, or none when GMime finds no message in it.
GMimeRef<GMimeMessage> ParseMimeMessage(std::string_view raw);

// The object's MIME type ("message/delivery-status") in lower case.
std::string MimeTypeOf(GMimeObject* object);

// The part's content with its transfer encoding (base64, quoted-printable) undone.
std::string MimePartContent(GMimePart* part);

// The value of the object's header `name`, or empty.
std::string MimeHeader(GMimeObject* object, const char* name);

// The bare address (local part, "@", domain) of the first mailbox among the message's addresses of
// `type`, or empty.
std::string FirstMailbox(GMimeMessage* message, GMimeAddressType type);

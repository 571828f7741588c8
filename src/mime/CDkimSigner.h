#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/CSha256.h"
#include "platform/CSigningKey.h"

#include "mime/CDkimBodyCanon.h"

// Signs one message with DKIM (RFC 6376): relaxed/relaxed canonicalisation, rsa-sha256 or
// ed25519-sha256 (RFC 8463) after the key. The body is given as the sender puts it on the wire;
// the signature is made over the header block once the body is complete. One signer per message.
class CDkimSigner
{
public:
    // The key must outlive the signer.
    CDkimSigner(const platform::CSigningKey& key, std::string domain, std::string selector);
    CDkimSigner(const CDkimSigner&) = delete;
    CDkimSigner& operator=(const CDkimSigner&) = delete;

    // One piece of the message body exactly as it goes on the wire, SMTP-transparent: the body
    // is hashed as the server receives it, with the dot-stuffing of RFC 5321 section 4.5.2
    // undone the way the server undoes it.
    void AddWirePiece(std::string_view piece);

    // The DKIM-Signature field, folded, without its final CR LF, for the header block `header`
    // (CR LF-ended lines as CMailMessage::BuildHeader gives them) and the body given so far.
    // False, with a reason, when the system cannot hash or sign.
    bool Sign(std::string_view header, std::string& field, std::string& reason);

    // The header fields signed when the message has them, in the order of h=: those RFC 6376
    // section 5.4.1 recommends that this engine writes, the MIME fields that decide how the
    // body is read, and the list fields (RFC 8058 section 4 asks for List-Unsubscribe and
    // List-Unsubscribe-Post).
    static const std::vector<std::string_view>& SignedFieldNames();

    // The field with every tag but the signature, ending "b=": what is signed last, in relaxed
    // form (RFC 6376 section 3.7), and then completed with the signature.
    static std::string UnsignedField(std::string_view algorithm, std::string_view domain,
                                     std::string_view selector,
                                     const std::vector<std::string_view>& names,
                                     std::string_view bodyHash);
    // The field completed with the signature's base64 text, folded so that no line is longer
    // than a header line should be.
    static std::string WithSignature(std::string field, std::string_view signature);

private:
    const platform::CSigningKey& m_key; // non-owning: the list holds it for the whole run
    std::string m_strDomain;
    std::string m_strSelector;
    // Hashes the canonical bytes of the body: long runs where they stand, short ones gathered
    // first.
    void HashCanonical(std::string_view run);
    void FlushCanonical();

    CDkimBodyCanon m_canon;
    platform::CSha256 m_bodyHash;
    std::string m_strCanonical; // short canonical runs waiting to be hashed
    bool m_bAtLineStart = true; // the body starts a line
};

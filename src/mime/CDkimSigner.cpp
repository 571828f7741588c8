#include "mime/CDkimSigner.h"

#include <algorithm>
#include <utility>

#include "mime/Base64Lines.h"
#include "mime/DkimCanonical.h"
#include "mime/HeaderText.h"

namespace
{

// The tags of RFC 6376 section 3.5 that never change for this signer.
constexpr std::string_view kFieldName = "DKIM-Signature: ";
constexpr std::string_view kVersion = "v=1;";
constexpr std::string_view kCanonicalization = " c=relaxed/relaxed;";
constexpr std::string_view kAlgorithmRsa = "rsa-sha256";         // RFC 6376 section 3.3.1
constexpr std::string_view kAlgorithmEd25519 = "ed25519-sha256"; // RFC 8463 section 3

const char kHashFailed[] = "SHA-256 could not be computed";
// Canonical runs shorter than this are gathered before they are hashed: each update of the hash
// costs about as much as hashing a few dozen bytes, and a body comes in runs of a few bytes
// where its lines hold runs of white space; a file's body comes as one run, hashed in place.
constexpr std::size_t kGatherBytes = 4096;
// Room for this signature's own field beside the header fields it signs: its tags without b=
// take about 250 bytes with the usual h= list.
constexpr std::size_t kSignedFieldBytes = 512;
const char kSignFailed[] = "the key could not sign";

// The base64 text of a hash or a signature as a tag value: one run without line ends. The
// body encoder's lines are joined, which is cheaper than a codec object made per message.
std::string Base64(std::string_view bytes)
{
    std::string text;
    text.reserve(Base64LinesSize(bytes.size()));
    AppendBase64Lines(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text);
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

} // namespace

CDkimSigner::CDkimSigner(const platform::CSigningKey& key, std::string domain, std::string selector)
    : m_key(key), m_strDomain(std::move(domain)), m_strSelector(std::move(selector))
{
}

const std::vector<std::string_view>& CDkimSigner::SignedFieldNames()
{
    static const std::vector<std::string_view> kNames = {"From",
                                                         "To",
                                                         "Cc",
                                                         "Reply-To",
                                                         "Subject",
                                                         "Date",
                                                         "Message-ID",
                                                         "MIME-Version",
                                                         "Content-Type",
                                                         "Content-Transfer-Encoding",
                                                         "List-Unsubscribe",
                                                         "List-Unsubscribe-Post",
                                                         "List-Id"};
    return kNames;
}

void CDkimSigner::AddWirePiece(std::string_view piece)
{
    if (piece.empty())
        return;
    // RFC 5321 section 4.5.2: the server drops the first "." of a line that begins with one.
    // The text between those dots goes to the canonical form whole.
    if (m_bAtLineStart && piece.front() == '.')
        piece.remove_prefix(1);
    m_bAtLineStart = !piece.empty() && piece.back() == '\n';
    // Dots are looked for rather than line ends: a body has far fewer, and a file's base64 body
    // none.
    const CDkimBodyCanon::Output hash = [this](std::string_view run) { HashCanonical(run); };
    std::size_t start = 0;
    for (std::size_t dot = piece.find('.'); dot != std::string_view::npos;
         dot = piece.find('.', dot + 1))
    {
        if (dot == 0 || piece[dot - 1] != '\n')
            continue;
        m_canon.Add(piece.substr(start, dot - start), hash);
        start = dot + 1;
    }
    m_canon.Add(piece.substr(start), hash);
}

void CDkimSigner::HashCanonical(std::string_view run)
{
    if (run.size() < kGatherBytes)
    {
        m_strCanonical.append(run);
        if (m_strCanonical.size() >= kGatherBytes)
            FlushCanonical();
        return;
    }
    FlushCanonical();
    m_bodyHash.Update(run);
}

void CDkimSigner::FlushCanonical()
{
    m_bodyHash.Update(m_strCanonical);
    m_strCanonical.clear();
}

std::string CDkimSigner::UnsignedField(std::string_view algorithm, std::string_view domain,
                                       std::string_view selector,
                                       const std::vector<std::string_view>& names,
                                       std::string_view bodyHash)
{
    HeaderPieces pieces{std::string(kFieldName),         std::string(kVersion),
                        Concat({" a=", algorithm, ";"}), std::string(kCanonicalization),
                        Concat({" d=", domain, ";"}),    Concat({" s=", selector, ";"})};
    // Folding white space may follow each ":" of h= (RFC 6376 section 3.5), so a long list of
    // names is folded there.
    for (std::size_t i = 0; i < names.size(); ++i)
        pieces.push_back(Concat({i == 0 ? " h=" : "", names[i], i + 1 < names.size() ? ":" : ";"}));
    pieces.push_back(Concat({" bh=", bodyHash, ";"}));
    pieces.push_back(" b=");
    return FoldPieces(pieces);
}

std::string CDkimSigner::WithSignature(std::string field, std::string_view signature)
{
    // Folding white space may stand anywhere in the b= value (RFC 6376 section 3.5); the
    // verifier removes it with the value before it checks.
    const std::size_t lineStart = field.rfind("\r\n");
    std::size_t column =
        lineStart == std::string::npos ? field.size() : field.size() - lineStart - 2;
    while (!signature.empty())
    {
        if (column >= kFoldLineLength)
        {
            field += "\r\n ";
            column = 1;
        }
        const std::string_view part = signature.substr(0, kFoldLineLength - column);
        field += part;
        column += part.size();
        signature.remove_prefix(part.size());
    }
    return field;
}

bool CDkimSigner::Sign(std::string_view header, std::string& field, std::string& reason)
{
    field.clear();
    // 1. The body hash (RFC 6376 section 3.7, step 1).
    m_canon.Finish([this](std::string_view run) { HashCanonical(run); });
    FlushCanonical();
    std::string bodyHash;
    if (!m_bodyHash.Final(bodyHash))
    {
        reason = kHashFailed;
        return false;
    }

    // 2. The signed fields in the order of h=, each the last of its name (RFC 6376 section
    // 5.4.2), then this signature's own field with an empty b= and no line end.
    struct Field
    {
        std::string_view name;
        std::string_view text;
    };
    std::vector<Field> fields;
    for (const std::string_view text : SplitHeaderFields(header))
        fields.push_back({HeaderFieldName(text), text});
    std::vector<std::string_view> names;
    std::string data;
    data.reserve(header.size() + kSignedFieldBytes);
    for (const std::string_view name : SignedFieldNames())
    {
        const auto last =
            std::find_if(fields.rbegin(), fields.rend(),
                         [name](const Field& field) { return SameFieldName(field.name, name); });
        if (last == fields.rend())
            continue;
        names.push_back(name);
        AppendRelaxedHeaderField(last->text, data);
        data += "\r\n";
    }
    const bool rsa = m_key.GetType() == platform::CSigningKey::Type::Rsa;
    const std::string unsignedField =
        UnsignedField(rsa ? kAlgorithmRsa : kAlgorithmEd25519, m_strDomain, m_strSelector, names,
                      Base64(bodyHash));
    AppendRelaxedHeaderField(unsignedField, data);

    // 3. RSA hashes inside its signature scheme; Ed25519 signs the SHA-256 digest of the data
    // (RFC 8463 section 3).
    std::string digest;
    if (!rsa && !platform::CSha256::Digest(data, digest))
    {
        reason = kHashFailed;
        return false;
    }
    std::string signature;
    if (!m_key.Sign(rsa ? data : digest, signature))
    {
        reason = kSignFailed;
        return false;
    }
    field = WithSignature(unsignedField, Base64(signature));
    return true;
}

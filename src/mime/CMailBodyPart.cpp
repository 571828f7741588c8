#include "mime/CMailBodyPart.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/Files.h"

#include "mime/CFileBodyCache.h"
#include "mime/ContentEncoders.h"
#include "mime/DotStuffing.h"
#include "mime/HeaderText.h"
#include "mime/MessageServices.h"
#include "mime/MimeParameters.h"

namespace
{

// Initial values of a new part.
const char kDefaultContentType[] = "text/plain";
const char kDefaultCharset[] = "iso-8859-1";
const char kFileContentType[] = "application/octet-stream";

// RFC 2046 section 4.1.2: the charset parameter belongs to the text type.
constexpr std::string_view kTextTypePrefix = "text/";
// RFC 2387: a compound object whose parts a reader shows as one, the root first.
constexpr std::string_view kRelatedType = "multipart/related";
// RFC 2183 section 2: a part of the related object is shown within it; every other file is an
// attachment.
const char kDispositionInline[] = "inline";
const char kDispositionAttachment[] = "attachment";

// True when `type` begins with `prefix`, letters compared without case (RFC 2045 section 5.1).
bool TypeStartsWith(std::string_view type, std::string_view prefix)
{
    if (type.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
    {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(type[i]) != prefix[i])
            return false;
    }
    return true;
}

// True when the type is `name`, letters compared without case.
bool IsType(std::string_view type, std::string_view name)
{
    return type.size() == name.size() && TypeStartsWith(type, name);
}

// The Content-ID as a msg-id (RFC 2045 section 7, RFC 2392): a value the message file gives
// without angle brackets gets them. The HTML names it by its content alone ("cid:logo1" for
// "<logo1>", RFC 2392 section 2), so the references still match.
std::string ContentIdValue(const std::string& id)
{
    const std::string value = OneLine(id);
    if (value.size() >= 2 && value.front() == '<' && value.back() == '>')
        return value;
    return "<" + value + ">";
}

// The first `byte` in [from, end), or end when there is none.
const char* FindByte(const char* from, const char* end, char byte)
{
    const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

// Every line end of the text made CR LF: CR LF and lone CR first become LF.
std::string ToCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    const char* p = text.data();
    const char* const end = p + text.size();
    // The next CR and the next LF at or after p, each searched again only once p has passed
    // it, so that the text between line ends is copied in one piece.
    const char* cr = FindByte(p, end, '\r');
    const char* lf = FindByte(p, end, '\n');
    while (p < end)
    {
        if (cr < p)
            cr = FindByte(p, end, '\r');
        if (lf < p)
            lf = FindByte(p, end, '\n');
        const char* const lineEnd = std::min(cr, lf);
        out.append(p, lineEnd);
        if (lineEnd == end)
            break;
        out += "\r\n";
        p = lineEnd + (lineEnd == cr && lineEnd + 1 < end && lineEnd[1] == '\n' ? 2 : 1);
    }
    return out;
}

// The last component of a path: drive and directories of either separator dropped.
std::string LastPathComponent(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

CMailBodyPart::CMailBodyPart() : CMailBodyPart(NewBoundary()) {}

CMailBodyPart::CMailBodyPart(std::string boundary)
    : m_strContentType(kDefaultContentType), m_strCharset(kDefaultCharset),
      m_strBoundary(std::move(boundary))
{
}

CMailBodyPart::~CMailBodyPart() = default;

CMailBodyPart::CMailBodyPart(const CMailBodyPart& other)
{
    CopyFrom(other);
}

CMailBodyPart& CMailBodyPart::operator=(const CMailBodyPart& other)
{
    if (this == &other)
        return *this;
    // The source may live inside this part's own subtree: copy it before anything here is
    // destroyed.
    const CMailBodyPart source(other);
    m_children.clear();
    CopyFrom(source);
    return *this;
}

// The parent link is not copied: it belongs to whoever owns the part. A new copy stands free
// until AddChild links it, and an assigned part stays where it is in its own tree, so no link
// can point to a part that does not own this one.
void CMailBodyPart::CopyFrom(const CMailBodyPart& other)
{
    m_strFilePath = other.m_strFilePath;
    m_strText = other.m_strText;
    m_strFileName = other.m_strFileName;
    m_strContentType = other.m_strContentType;
    m_strCharset = other.m_strCharset;
    m_strContentBase = other.m_strContentBase;
    m_strContentId = other.m_strContentId;
    m_strContentLocation = other.m_strContentLocation;
    m_strBoundary = other.m_strBoundary;
    m_bQuotedPrintable = other.m_bQuotedPrintable;
    m_pFileBodies = other.m_pFileBodies;
    for (const auto& child : other.m_children)
        AddChild(*child);
}

void CMailBodyPart::SetText(const std::string& text)
{
    m_strText = ToCrLf(text);
    m_strContentType = kDefaultContentType;
}

bool CMailBodyPart::AttachFile(const std::string& path)
{
    platform::FileStatus status;
    // A directory passes the status query but cannot be read when the part is rendered.
    if (!platform::GetFileStatus(path, status) || status.isDirectory)
        return false;
    m_strFilePath = path;
    m_strFileName = LastPathComponent(path);
    m_strContentType = kFileContentType;
    return true;
}

void CMailBodyPart::SetContentId(const std::string& id)
{
    m_strContentId = id;
    m_strContentLocation.clear();
}

int CMailBodyPart::AddChild(const CMailBodyPart& part)
{
    auto copy = std::make_unique<CMailBodyPart>(part);
    copy->m_pParent = this;
    m_children.push_back(std::move(copy));
    return static_cast<int>(m_children.size()) - 1;
}

int CMailBodyPart::GetChildCount() const
{
    return static_cast<int>(m_children.size());
}

CMailBodyPart* CMailBodyPart::GetChild(int index)
{
    if (index < 0 || index >= GetChildCount())
        return nullptr;
    return m_children[static_cast<std::size_t>(index)].get();
}

const CMailBodyPart* CMailBodyPart::GetChild(int index) const
{
    if (index < 0 || index >= GetChildCount())
        return nullptr;
    return m_children[static_cast<std::size_t>(index)].get();
}

void CMailBodyPart::RemoveChild(int index)
{
    if (index < 0 || index >= GetChildCount())
        return;
    m_children.erase(m_children.begin() + index);
}

CMailBodyPart* CMailBodyPart::FindChildByType(const std::string& type)
{
    for (const auto& child : m_children)
    {
        if (child->m_strContentType == type)
            return child.get();
    }
    return nullptr;
}

std::string CMailBodyPart::RenderHeader() const
{
    if (m_pParent == nullptr)
        return {};
    const std::string parentBoundary = OneLine(m_pParent->m_strBoundary);
    const std::string type = OneLine(m_strContentType);
    const std::string charset = OneLine(m_strCharset);
    const std::string ownBoundary = OneLine(m_strBoundary);
    const bool hasChildren = !m_children.empty();

    std::string header;
    if (!m_strFilePath.empty())
    {
        // A file is always base64, whatever the quoted-printable flag says. Its name goes into
        // both fields (RFC 2045 name, RFC 2183 filename) in the form of RFC 2231 when it is not
        // plain ASCII, so that no header carries 8-bit bytes.
        HeaderPieces typeParameters;
        if (TypeStartsWith(type, kTextTypePrefix))
            typeParameters.push_back(" charset=\"" + charset + "\"");
        for (const std::string& piece : FileNameParameters("name", m_strFileName, m_strCharset))
            typeParameters.push_back(piece);
        if (hasChildren)
            typeParameters.push_back(" Boundary=\"" + ownBoundary + "\"");
        const bool inRelated = IsType(m_pParent->m_strContentType, kRelatedType);
        header = "\r\n\r\n--" + parentBoundary + "\r\n" +
                 ParameterField("Content-Type", type, typeParameters) +
                 "\r\nContent-Transfer-Encoding: base64\r\n" +
                 ParameterField("Content-Disposition",
                                inRelated ? kDispositionInline : kDispositionAttachment,
                                FileNameParameters("filename", m_strFileName, m_strCharset)) +
                 "\r\n";
    }
    else
    {
        header = "\r\n--" + parentBoundary + "\r\nContent-Type: " + type + TypeParameters();
        if (hasChildren)
            header += ";\r\n\tBoundary=\"" + ownBoundary + "\"";
        header += "\r\n";
        if (m_bQuotedPrintable)
            header += "Content-Transfer-Encoding: quoted-printable\r\n";
    }
    if (!m_strContentBase.empty())
        header += "Content-Base: " + OneLine(m_strContentBase) + "\r\n";
    if (!m_strContentId.empty())
        header += "Content-ID: " + ContentIdValue(m_strContentId) + "\r\n";
    if (!m_strContentLocation.empty())
        header += "Content-Location: " + OneLine(m_strContentLocation) + "\r\n";
    header += "\r\n";
    return header;
}

bool CMailBodyPart::RenderBody(std::string& piece)
{
    piece.clear();
    return SendBody(
        [&piece](const std::string& body)
        {
            piece = body;
            return true;
        });
}

bool CMailBodyPart::SendBody(const PieceSink& send) const
{
    if (m_strFilePath.empty())
        return send(StuffDots(m_bQuotedPrintable ? EncodeQuotedPrintable(m_strText) : m_strText));
    // Base64 holds no ".", so the lines need no stuffing.
    platform::FileStamp stamp;
    const FileBody body = m_pFileBodies != nullptr ? m_pFileBodies->Get(m_strFilePath)
                                                   : EncodeFileBody(m_strFilePath, stamp);
    return body != nullptr && send(*body);
}

std::string CMailBodyPart::TypeParameters() const
{
    if (TypeStartsWith(m_strContentType, kTextTypePrefix))
        return "; charset=\"" + OneLine(m_strCharset) + "\"";
    if (IsType(m_strContentType, kRelatedType) && !m_children.empty())
        return "; type=\"" + OneLine(m_children.front()->m_strContentType) + "\"";
    return {};
}

std::string CMailBodyPart::RenderClosing() const
{
    return "\r\n--" + OneLine(m_strBoundary) + "--";
}

#include "mime/CMailMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/TextPieces.h"
#include "mime/AddressConversion.h"
#include "mime/ContentEncoders.h"
#include "mime/DotStuffing.h"
#include "mime/HeaderText.h"
#include "mime/MessageId.h"

namespace
{

// The preamble of a "multipart/mixed" root made here; it has never carried a final period.
const char kMixedPreamble[] = "This is a multi-part message in MIME format";
const char kMixedType[] = "multipart/mixed";
const char kPlainType[] = "text/plain";

const char kAttachmentSeparators[] = ",;";

// "+hhmm" or "-hhmm" for a bias in minutes to add to local time to get UTC.
std::string ZoneText(int biasMinutes)
{
    const int offset = -biasMinutes;
    const int magnitude = std::abs(offset);
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d%02d", offset >= 0 ? '+' : '-', magnitude / 60,
                  magnitude % 60);
    return zone;
}

// RFC 5322 date with English names whatever the process locale says.
std::string DateText(const platform::LocalTime& t)
{
    char date[64];
    std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d ",
                  platform::EnglishDayAbbrev(t.weekday), t.day,
                  platform::EnglishMonthAbbrev(t.month), t.year, t.hour, t.minute, t.second);
    return date + ZoneText(t.biasMinutes);
}

// How a mailbox's display name is written. To and From have always quoted it, even when empty;
// Cc and Reply-To write a name of plain atoms as it is and a mailbox without a name as the
// bare address.
enum class NameForm
{
    AlwaysQuoted,
    BareWithoutName
};

struct MailboxEntry
{
    const CMailAddress* address;
    NameForm form;
};

// True when the text must go out as encoded words: it holds bytes above 0x7F, or something a
// reader would take for the start of an encoded word ("=?"), which readers decode even inside
// quotes and which would then not show as written.
bool NeedsEncoding(std::string_view text)
{
    return text.find("=?") != std::string_view::npos ||
           std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

// True when every piece fits a line: the first after `column` characters, every other on a
// folded line of its own.
bool PiecesFit(const HeaderPieces& pieces, std::size_t column)
{
    for (const std::string& piece : pieces)
    {
        if (column + piece.size() > kFoldLineLength)
            return false;
        column = 1;
    }
    return true;
}

// Appends the pieces of one mailbox. `column` is where its first piece starts on the line.
// A name is written plainly while it holds only ASCII, no "=?" and no word too long for a line;
// otherwise it becomes encoded words, which never stand inside a quoted string (RFC 2047
// section 5) and can be cut anywhere.
void AppendMailbox(HeaderPieces& pieces, const MailboxEntry& entry, const std::string& charset,
                   std::size_t column, bool& encoded)
{
    const std::string name = OneLine(entry.address->m_strName);
    // A domain that is not ASCII is written as A-labels (RFC 5890), as in the envelope; a
    // local part that is not ASCII stays UTF-8 (RFC 6532 section 3.2).
    const std::string address = OneLine(HeaderAddress(entry.address->m_strAddress));
    if (name.empty() && entry.form == NameForm::BareWithoutName)
    {
        pieces.push_back(address);
        return;
    }
    HeaderPieces words;
    if (!NeedsEncoding(name))
    {
        const bool quote = entry.form == NameForm::AlwaysQuoted || !IsAtomPhrase(name);
        words = SplitAtBlanks(quote ? QuoteDisplayName(name) : name);
    }
    if (words.empty() || !PiecesFit(words, column))
    {
        words = EncodeHeaderWords(name, charset, HeaderWordContext::Phrase,
                                  kFoldEncodedLineLength - column);
        encoded = true;
    }
    pieces.insert(pieces.end(), words.begin(), words.end());
    pieces.push_back(" <" + address + ">");
}

// "Name: " and the mailboxes joined by "," (no blank, as always), folded where too long.
std::string AddressField(std::string_view name, const std::vector<MailboxEntry>& entries,
                         const std::string& charset)
{
    HeaderPieces pieces{std::string(name) + ": "};
    bool encoded = false;
    for (const MailboxEntry& entry : entries)
    {
        const bool first = pieces.size() == 1;
        if (!first)
            pieces.back() += ",";
        // A later mailbox may begin a folded line of its own, after the blank the fold adds.
        AppendMailbox(pieces, entry, charset, first ? pieces.front().size() : 1, encoded);
    }
    return FoldPieces(pieces, encoded ? kFoldEncodedLineLength : kFoldLineLength);
}

// "Name: " and unstructured text (RFC 5322 section 3.2.5): as it is while it holds only ASCII,
// no "=?" and no word too long for a line, otherwise as encoded words.
std::string TextField(std::string_view name, const std::string& value, const std::string& charset)
{
    HeaderPieces pieces{std::string(name) + ": "};
    HeaderPieces words = SplitAtBlanks(value);
    bool encoded = false;
    if (NeedsEncoding(value) || !PiecesFit(words, pieces.front().size()))
    {
        words = EncodeHeaderWords(value, charset, HeaderWordContext::Text,
                                  kFoldEncodedLineLength - pieces.front().size());
        encoded = true;
    }
    pieces.insert(pieces.end(), words.begin(), words.end());
    return FoldPieces(pieces, encoded ? kFoldEncodedLineLength : kFoldLineLength);
}

// "List-Unsubscribe: <uri>, <uri>" (RFC 2369 section 3.2), folded between the URIs.
std::string ListUnsubscribeField(const std::vector<std::string>& uris)
{
    HeaderPieces pieces{"List-Unsubscribe: "};
    for (const std::string& uri : uris)
    {
        if (pieces.size() > 1)
            pieces.back() += ",";
        pieces.push_back((pieces.size() > 1 ? " <" : "<") + OneLine(uri) + ">");
    }
    return FoldPieces(pieces);
}

// "List-Id: phrase <identifier>" (RFC 2919 section 3); the phrase is the list's name, quoted or
// encoded as a display name is, and left out when the name is empty.
std::string ListIdField(const CMailAddress& listId, const std::string& charset)
{
    if (listId.m_strName.empty())
        return "List-Id: <" + OneLine(listId.m_strAddress) + ">";
    return AddressField("List-Id", {{&listId, NameForm::BareWithoutName}}, charset);
}

} // namespace

CMailMessage::CMailMessage() : CMailMessage(MessageServices::Platform()) {}

CMailMessage::CMailMessage(MessageServices services)
    : m_rootPart(services.newBoundary ? services.newBoundary() : NewBoundary()),
      m_services(std::move(services))
{
    if (!m_services.newBoundary)
        m_services.newBoundary = &NewBoundary;
    if (!m_services.now)
        m_services.now = &platform::LocalNow;
    if (!m_services.newUnique)
        m_services.newUnique = &NewBoundary;
}

CMailMessage::~CMailMessage() = default;

CMailBodyPart CMailMessage::NewPart() const
{
    return CMailBodyPart(m_services.newBoundary());
}

void CMailMessage::NewMessageId()
{
    m_strMessageId = m_services.newUnique() + "@" + MessageIdDomain(m_from.m_strAddress);
}

void CMailMessage::FreezeDate()
{
    m_frozenDate = m_services.now();
}

std::vector<CMailAddress>* CMailMessage::List(int kind)
{
    switch (kind)
    {
    case To:
        return &m_to;
    case Cc:
        return &m_cc;
    case Bcc:
        return &m_bcc;
    default:
        return nullptr;
    }
}

const std::vector<CMailAddress>* CMailMessage::List(int kind) const
{
    return const_cast<CMailMessage*>(this)->List(kind);
}

int CMailMessage::AddRecipient(const CMailAddress& address, int kind)
{
    auto* list = List(kind);
    if (list == nullptr)
        return -1;
    list->push_back(address);
    return static_cast<int>(list->size()) - 1;
}

int CMailMessage::GetRecipientCount(int kind) const
{
    const auto* list = List(kind);
    return list == nullptr ? 0 : static_cast<int>(list->size());
}

const CMailAddress* CMailMessage::GetRecipient(int index, int kind) const
{
    const auto* list = List(kind);
    if (list == nullptr || index < 0 || index >= static_cast<int>(list->size()))
        return nullptr;
    return &(*list)[static_cast<std::size_t>(index)];
}

void CMailMessage::AddHeaderLine(const std::string& line)
{
    m_extraHeaders.push_back(line);
}

void CMailMessage::MakeMixedRoot()
{
    m_rootPart.SetText(kMixedPreamble);
    m_rootPart.m_strContentType = kMixedType;
}

void CMailMessage::SetText(const std::string& text)
{
    if (!m_bMime)
    {
        m_rootPart.SetText(text);
        return;
    }
    if (CMailBodyPart* plain = m_rootPart.FindChildByType(kPlainType))
    {
        plain->SetText(text);
        return;
    }
    MakeMixedRoot();
    CMailBodyPart part = NewPart();
    part.m_strCharset = m_rootPart.m_strCharset;
    part.SetText(text);
    m_rootPart.AddChild(part);
}

const std::string& CMailMessage::GetText() const
{
    return m_rootPart.GetText();
}

void CMailMessage::SetMime(bool on)
{
    if (on == m_bMime)
        return;
    m_bMime = on;
    while (m_rootPart.GetChildCount() > 0)
        m_rootPart.RemoveChild(m_rootPart.GetChildCount() - 1);
    if (!on)
        return;
    const std::string saved = m_rootPart.GetText();
    MakeMixedRoot();
    if (!saved.empty())
        SetText(saved);
}

int CMailMessage::AddPart(const CMailBodyPart& part)
{
    SetMime(true);
    return m_rootPart.AddChild(part);
}

int CMailMessage::AddAttachments(const std::string& list)
{
    int count = 0;
    std::size_t start = 0;
    while (start <= list.size())
    {
        std::size_t end = list.find_first_of(kAttachmentSeparators, start);
        if (end == std::string::npos)
            end = list.size();
        const std::string path(base::Trim(std::string_view(list).substr(start, end - start)));
        start = end + 1;
        if (path.empty())
            continue;
        CMailBodyPart part = NewPart();
        if (!part.AttachFile(path))
            continue; // a missing file leaves no trace in the message
        ++count;
        AddPart(part);
    }
    return count;
}

std::string CMailMessage::EncodeHeaderText(const std::string& text) const
{
    return EncodeHeaderWord(text, m_rootPart.m_strCharset);
}

std::string CMailMessage::RenderSingleBody() const
{
    return StuffDots(m_rootPart.GetText());
}

std::string CMailMessage::BuildHeader() const
{
    // Values pass through OneLine before they are encoded or written, so that none of them
    // can end its header line and add another. Long lines are folded; a line that fits stays
    // exactly as it has always been written.
    const std::string& charset = m_rootPart.m_strCharset;
    std::string header;
    const auto add = [&header](std::initializer_list<std::string_view> pieces)
    {
        for (const auto piece : pieces)
            header += piece;
    };

    std::vector<MailboxEntry> to;
    for (const auto& a : m_to)
        to.push_back({&a, NameForm::AlwaysQuoted});
    std::vector<MailboxEntry> cc;
    for (const auto& a : m_cc)
        cc.push_back({&a, NameForm::BareWithoutName});

    if (!m_strDkimSignature.empty())
        add({m_strDkimSignature, "\r\n"});
    add({AddressField("From", {{&m_from, NameForm::AlwaysQuoted}}, charset), "\r\n"});
    add({AddressField("To", to, charset), "\r\n"});
    if (!m_cc.empty())
        add({AddressField("Cc", cc, charset), "\r\n"});
    add({TextField("Subject", OneLine(m_strSubject), charset), "\r\n"});
    add({"Date: ", EncodeHeaderText(DateText(m_frozenDate ? *m_frozenDate : m_services.now())),
         "\r\n"});
    add({TextField("X-Mailer", OneLine(m_strMailer), charset), "\r\n"});
    // After the fields of the specified order, before the content fields.
    if (!m_strMessageId.empty())
        add({"Message-ID: <", OneLine(m_strMessageId), ">\r\n"});

    const std::string type = OneLine(m_rootPart.m_strContentType);
    if (m_bMime)
    {
        if (m_rootPart.m_bQuotedPrintable)
            add({"Content-Transfer-Encoding: quoted-printable\r\n"});
        // A multipart root carries no charset (RFC 2046 section 5.1: its parts carry theirs); a
        // related one names the type of its root part (RFC 2387 section 3.1).
        if (m_rootPart.GetChildCount() > 0)
            add({"MIME-Version: 1.0\r\nContent-Type: ", type, m_rootPart.TypeParameters(),
                 ";\r\n\tboundary=\"", OneLine(m_rootPart.m_strBoundary), "\"\r\n"});
        else
            add({"MIME-Version: 1.0\r\nContent-Type: ", type, "\r\n"});
    }
    else
    {
        add({"Content-Type: ", type, ";\r\n\tcharset=\"", OneLine(m_rootPart.m_strCharset),
             "\"\r\n"});
    }

    if (!m_replyTo.m_strAddress.empty())
        add({AddressField("Reply-To", {{&m_replyTo, NameForm::BareWithoutName}}, charset), "\r\n"});
    if (!m_listUnsubscribe.empty())
        add({ListUnsubscribeField(m_listUnsubscribe), "\r\n"});
    // RFC 8058 section 3.1: the one-click POST goes to the https URI of List-Unsubscribe.
    if (!m_listUnsubscribe.empty() && m_bListUnsubscribePost)
        add({"List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"});
    if (!m_listId.m_strAddress.empty())
        add({ListIdField(m_listId, charset), "\r\n"});
    for (const auto& line : m_extraHeaders)
        add({FoldPieces(SplitAtBlanks(OneLine(line))), "\r\n"});
    return header;
}

/*
 * Gathers the subject, texts and files of a new message, converts them to the list's charset and
 * writes the files into a job's folder. The reading methods and AddAttachment collect UTF-8 text,
 * files and warnings; Prepare then converts the texts and gives every file its stored name and
 * folder. Content and WriteFiles come after Prepare, as they join those two into paths in the same
 * way, so that the message names the files that are written. A file is held either as a source
 * path to copy or as content in memory.
 */
#include "parlendo/CNewJobMessage.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <set>
#include <string_view>

#include "platform/PathSeparator.h"
#include "platform/RegularFile.h"
#include "platform/Uuid.h"

#include "base/TextPieces.h"
#include "content/CHtmlScan.h"

#include "parlendo/LocalImages.h"

namespace
{

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// The longest file name that POSIX file systems take (NAME_MAX).
constexpr std::size_t kMaxFileNameBytes = 255;
// The domain of the Content-IDs made here when the list's address gives none (RFC 2606).
constexpr const char* kFallbackDomain = "parlendo.invalid";
constexpr std::uint64_t kMegabyte = 1024 * 1024;

struct TypeExtension
{
    std::string_view type;
    std::string_view extension;
};
// File names for the parts of a saved message that name none.
constexpr std::array<TypeExtension, 9> kTypeExtensions = {{{"image/png", ".png"},
                                                           {"image/jpeg", ".jpg"},
                                                           {"image/gif", ".gif"},
                                                           {"image/webp", ".webp"},
                                                           {"image/svg+xml", ".svg"},
                                                           {"application/pdf", ".pdf"},
                                                           {"text/plain", ".txt"},
                                                           {"text/html", ".html"},
                                                           {"message/rfc822", ".eml"}}};
constexpr std::string_view kUnknownExtension = ".bin";

// Cuts at both kinds of slash on every platform, because a name in a saved message may come from
// another system: "C:\docs\a.pdf" gives "a.pdf". A path that ends in a slash gives an empty name.
std::string LastPathComponent(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Normalises by text alone, without following links: "pages/../a.html" below /srv/mail becomes
// /srv/mail/a.html. When the system cannot make the path absolute, it is returned as given.
std::string Absolute(const std::string& path)
{
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return absolute.empty() ? path : absolute.lexically_normal().string();
}

// A name as a file of the job's folder can bear it: no folders, no control characters, no
// blanks around it (the message file's line would lose them), not "." or "..".
std::string PlainFileName(const std::string& name, const std::string& fallback)
{
    std::string plain;
    // The cast matters where char is signed: the bytes of non-ASCII UTF-8 characters would be
    // negative there and be dropped as control characters.
    for (const char c : LastPathComponent(name))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            plain += c;
    plain = std::string(base::Trim(plain));
    // Tested after trimming, so a name of blanks alone gets the fallback as well, as does "../..",
    // whose last component is "..".
    return plain.empty() || plain == "." || plain == ".." ? fallback : plain;
}

// The comparison is exact, so a type written in another case or with parameters gets the unknown
// extension.
std::string ExtensionOf(const std::string& type)
{
    for (const TypeExtension& known : kTypeExtensions)
        if (known.type == type)
            return std::string(known.extension);
    return std::string(kUnknownExtension);
}

// "utf-8" and "UTF8" alike.
std::string CharsetKey(std::string_view charset)
{
    // "ISO-8859-1" becomes "iso88591". Only ASCII letters are lowered, whatever the locale. The
    // key is for comparing and is not a charset name to hand on.
    std::string key;
    for (const char c : charset)
        if (c != '-' && c != '_' && c != ' ')
            key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return key;
}

// RFC 5322 section 3.2.3 atext and ".": what a Content-ID of one plain line holds.
bool IsPlainContentId(const std::string& id)
{
    if (id.empty() || id.size() > kMaxFileNameBytes)
        return false;
    for (const char c : id)
    {
        const auto byte = static_cast<unsigned char>(c);
        // Shuts out blanks, control characters and non-ASCII bytes, and the angle brackets that
        // would end the ID early, since Content puts it between "<" and ">".
        if (byte <= 0x20 || byte >= 0x7F || c == '<' || c == '>' || c == '"' || c == '\\')
            return false;
    }
    return true;
}

} // namespace

void CNewJobMessage::SetSubject(std::string subject)
{
    m_strSubject = std::move(subject);
    // Noted even when the subject is empty, so that ReadSaved does not replace it. A subject set
    // after ReadSaved wins as well, as it overwrites the saved one.
    m_bSubjectGiven = true;
}

// Reads the whole file into `content` and leaves that untouched on failure. A file that is too
// large gets a message of its own with the limit in whole megabytes, rounded down; other faults
// keep the reader's own words.
bool CNewJobMessage::ReadBody(const std::string& path, std::size_t maxBytes, std::string& content,
                              std::string& error) const
{
    platform::NamedFile file = platform::ReadNamedFile(path, maxBytes);
    if (file.fault == platform::NamedFileFault::TooLarge)
    {
        error = path + " is larger than " + std::to_string(maxBytes / kMegabyte) + " MB";
        return false;
    }
    if (file.fault != platform::NamedFileFault::None)
    {
        error = file.error;
        return false;
    }
    content = std::move(file.content);
    // The mark is an encoding signature and not text; left in, it would become the first character
    // of the body.
    if (std::string_view(content).starts_with(kUtf8Mark))
        content.erase(0, kUtf8Mark.size());
    return true;
}

// Opens the file and asks its size without reading it, so that a bad path is reported before the
// job is written. `what` is put in front of the message to say where the file was named. A file of
// exactly kMaxFileBytes passes.
bool CNewJobMessage::CheckFile(const std::string& path, const std::string& what,
                               std::string& error) const
{
    std::string why;
    const platform::FilePtr file =
        platform::OpenRegularFile(path, platform::FileAccess::ReadThroughLink, why);
    std::uint64_t size = 0;
    if (!file || !platform::OpenFileSize(file.get(), size, why))
    {
        error = what + why;
        return false;
    }
    if (size > kMaxFileBytes)
    {
        error = what + path + " is larger than " + std::to_string(kMaxFileBytes / kMegabyte) +
                " MB, the most a file of a job may be";
        return false;
    }
    return true;
}

std::string CNewJobMessage::ContentIdSuffix() const
{
    std::string token = platform::NewUuid();
    // Without a UUID, the clock's count serves as the token.
    if (token.empty())
        token = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    const std::string& address = m_list.m_strEmail;
    const std::size_t at = address.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);
    const bool plain = !domain.empty() && domain.find_first_not_of(
                                              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789.-") == std::string::npos;
    return token + "@" + (plain ? domain : kFallbackDomain);
}

bool CNewJobMessage::ReadHtml(const std::string& path, std::string& error)
{
    // Kept so that Prepare can name the file when a character does not fit the list's charset.
    m_sources.html = path;
    if (!ReadBody(path, kMaxBodyFileBytes, m_strHtml, error) ||
        !CListCharset::CheckUtf8(m_strHtml, path, error))
        return false;
    std::vector<LocalImage> images;
    // Images are looked up from the page's own folder, not the working directory, so the result
    // does not depend on where the program was started.
    const std::string folder = std::filesystem::path(Absolute(path)).parent_path().string();
    EmbedLocalImages(m_strHtml, folder, ContentIdSuffix(), path, images, m_warnings);
    for (const LocalImage& image : images)
    {
        const std::string what = path + ", line " + std::to_string(image.line) +
                                 " shows the image " + image.reference + ": ";
        // Checked here, where the line and the reference as written are still known for the
        // message. The image itself is only copied in WriteFiles.
        if (!CheckFile(image.path, what, error))
            return false;
        File file;
        file.source = image.path;
        file.name = LastPathComponent(image.path);
        file.contentId = image.contentId;
        file.contentType = image.contentType;
        file.isInline = true;
        m_files.push_back(std::move(file));
    }
    return true;
}

bool CNewJobMessage::ReadText(const std::string& path, std::string& error)
{
    m_sources.text = path;
    return ReadBody(path, kMaxBodyFileBytes, m_strText, error) &&
           CListCharset::CheckUtf8(m_strText, path, error);
}

// Takes the contents out of `parts`, which are of no use to the caller afterwards. The files get
// no source path, and that is how WriteFiles knows to write them from memory.
void CNewJobMessage::AddSavedParts(std::vector<SavedPart>& parts, bool isInline)
{
    for (SavedPart& part : parts)
    {
        File file;
        // The number counts all files so far, not those of one kind: with two files present, an
        // unnamed PDF attachment becomes "attachment-3.pdf".
        const std::string fallback = std::string(isInline ? "image-" : "attachment-") +
                                     std::to_string(m_files.size() + 1) +
                                     ExtensionOf(part.contentType);
        file.name = PlainFileName(part.fileName, fallback);
        file.content = std::move(part.content);
        file.contentId = part.contentId;
        file.contentType = part.contentType;
        file.isInline = isInline;
        m_files.push_back(std::move(file));
    }
}

// Makes every check before it takes anything over, so a refused message leaves the subject, texts,
// files and warnings as they were; only the source names used in errors may have changed.
bool CNewJobMessage::ReadSaved(const std::string& path, std::string& error)
{
    std::string content;
    SavedMessage saved;
    if (!ReadBody(path, kMaxSavedMessageBytes, content, error) ||
        !ReadSavedMessage(content, path, saved, error))
        return false;
    m_sources.text = path + " (its text part)";
    m_sources.html = path + " (its HTML part)";
    if (!CListCharset::CheckUtf8(saved.text, m_sources.text, error) ||
        !CListCharset::CheckUtf8(saved.html, m_sources.html, error) ||
        !CListCharset::CheckUtf8(saved.subject, path + " (its subject)", error))
        return false;
    for (const std::vector<SavedPart>* parts : {&saved.inlineParts, &saved.attachments})
        for (const SavedPart& part : *parts)
            if (part.content.size() > kMaxFileBytes)
            {
                error = path + ": the part " + part.fileName + " is larger than " +
                        std::to_string(kMaxFileBytes / kMegabyte) +
                        " MB, the most a file of a job may be";
                return false;
            }
    // Only inline parts are held to this, because Content passes on no Content-ID for attachments.
    for (const SavedPart& part : saved.inlineParts)
        if (!IsPlainContentId(part.contentId))
        {
            error = path + ": the inline part " + part.fileName + " has the Content-ID <" +
                    part.contentId + ">, which a message file cannot carry";
            return false;
        }
    if (!m_bSubjectGiven)
        m_strSubject = saved.subject;
    m_strText = std::move(saved.text);
    m_strHtml = std::move(saved.html);
    // Inline parts go first, so the numbers in made-up names start with them.
    AddSavedParts(saved.inlineParts, true);
    AddSavedParts(saved.attachments, false);
    for (const std::string& leftOut : saved.leftOut)
        m_warnings.push_back(path + ": left out " + leftOut);
    return true;
}

bool CNewJobMessage::AddAttachment(const std::string& path, std::string& error)
{
    if (!CheckFile(path, "the attachment ", error))
        return false;
    File file;
    // Made absolute because the copy happens later, in WriteFiles; a change of the working
    // directory in between does no harm.
    file.source = Absolute(path);
    file.name = PlainFileName(path, "attachment");
    m_files.push_back(std::move(file));
    return true;
}

// A <meta> charset other than the list's would have some mail programs read the page in it.
void CNewJobMessage::WarnOfDeclaredCharset()
{
    const CHtmlScan scan(m_strHtml);
    for (const HtmlTag& tag : scan.Tags())
    {
        if (tag.isEnd || tag.name != "meta")
            continue;
        for (const HtmlAttribute& attribute : tag.attributes)
        {
            // A charset can stand in an attribute of its own or inside `content`, as in
            // "text/html; charset=utf-8". Attributes without a value have nothing to compare.
            if (!attribute.hasValue || (attribute.name != "charset" && attribute.name != "content"))
                continue;
            std::string value =
                m_strHtml.substr(attribute.valueBegin, attribute.valueEnd - attribute.valueBegin);
            if (attribute.name == "content")
            {
                const std::size_t at = CharsetKey(value).find("charset=");
                if (at == std::string::npos)
                    continue;
                // "text/html; charset=ISO-8859-1" has the key "text/html;charset=iso88591";
                // "charset=" is found at 10, and skipping its 8 characters leaves "iso88591".
                // Blanks around the "=" are gone by then, so they do not hide it. The warning
                // shows the charset in this shortened form.
                value = CharsetKey(value).substr(at + 8);
            }
            if (CharsetKey(value) != CharsetKey(m_list.m_strCharset))
                m_warnings.push_back(m_sources.html + " says in a <meta> tag that it is in " +
                                     value + ", but members' copies are in the list's charset " +
                                     m_list.m_strCharset +
                                     ": mail programs that go by the tag show its non-ASCII text "
                                     "garbled; change or remove the tag");
        }
    }
}

bool CNewJobMessage::Prepare(std::string& error)
{
    // 1. The texts, in the list's charset.
    if (!m_strHtml.empty())
        WarnOfDeclaredCharset();
    // Converted into locals, which replace the members only after every file name has passed too,
    // so an error leaves the texts in UTF-8. After a success they are no longer UTF-8, so this
    // must not run a second time.
    std::string subject;
    std::string text;
    std::string html;
    if (!m_charset.Convert(m_strSubject, "the subject", subject, error) ||
        !m_charset.Convert(m_strText, m_sources.text, text, error) ||
        !m_charset.Convert(m_strHtml, m_sources.html, html, error))
        return false;

    // 2. Every file's name, in the list's charset too (the engine names the part by the file's
    // name, in that charset), and a place of its own: a second file of the same name goes
    // into a folder "2/", a third into "3/", so that each keeps its name.
    std::set<std::string> taken;
    std::vector<std::string> names;
    for (File& file : m_files)
    {
        if (!m_charset.Convert(file.name, "the file name \"" + file.name + "\"", file.storedName,
                               error))
            return false;
        // Measured after conversion, since the limit is on the bytes stored: an "é" takes two
        // bytes in UTF-8 but one in ISO-8859-1.
        if (file.storedName.size() > kMaxFileNameBytes)
        {
            error = "the file name \"" + file.name + "\" is longer than " +
                    std::to_string(kMaxFileNameBytes) + " bytes";
            return false;
        }
        // The set holds folder and name together, and the count starts at 1 for each file. With
        // a.png, a.png, b.png, b.png, both second copies go into "2/", as their names differ
        // there.
        for (int copy = 1;; ++copy)
        {
            file.folder =
                copy == 1 ? std::string() : std::to_string(copy) + platform::kPathSeparator;
            if (taken.insert(file.folder + file.storedName).second)
                break;
        }
    }
    m_strSubject = std::move(subject);
    m_strText = std::move(text);
    m_strHtml = std::move(html);
    return true;
}

// `filesDir` has to end with a separator, as the folder and name are appended directly. It also
// has to be the directory WriteFiles uses, or the paths would lead nowhere.
MessageContent CNewJobMessage::Content(const std::string& filesDir) const
{
    MessageContent content;
    content.subject = m_strSubject;
    content.listName = m_list.m_strName;
    content.textBody = m_strText;
    content.htmlBody = m_strHtml;
    for (const File& file : m_files)
    {
        const std::string path = filesDir + file.folder + file.storedName;
        if (file.isInline)
            content.inlineParts.push_back({path, "<" + file.contentId + ">", file.contentType});
        else
            content.attachmentPaths.push_back(path);
    }
    return content;
}

bool CNewJobMessage::WriteFiles(CJobClaim& claim, std::string& error) const
{
    const std::string dir = claim.FilesDir();
    std::set<std::string> folders;
    for (const File& file : m_files)
    {
        // Each folder is made once, when its first file comes up; files without a folder skip
        // this. The separator at the end is cut off for the call, so "2/" is made as "2".
        if (!file.folder.empty() && folders.insert(file.folder).second &&
            !claim.MakeFolder(dir + file.folder.substr(0, file.folder.size() - 1), error))
            return false;
        const std::string path = dir + file.folder + file.storedName;
        // The size limit goes along with the copy, because a source file may have grown since
        // CheckFile looked at it. On a failure the method stops there and does not remove the
        // files already written.
        const bool written = file.source.empty()
                                 ? claim.WriteFile(path, file.content, error)
                                 : claim.CopyFile(file.source, path, kMaxFileBytes, error);
        if (!written)
            return false;
    }
    return true;
}

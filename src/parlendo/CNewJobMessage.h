#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/ListInfo.h"
#include "content/MessageContent.h"
#include "content/MessageFileText.h"

#include "parlendo/CJobClaim.h"
#include "parlendo/CListCharset.h"
#include "parlendo/SavedMessage.h"

// The message of a new job as its author gave it (a subject, an HTML file and its images, a text
// file, a saved message, attachments), checked whole before anything is written: every file
// there and readable, every text UTF-8 and held by the list's charset. The job's message file
// then names copies of the files in the job's own folder of the data directory, so that the job
// does not depend on where the originals stay.
class CNewJobMessage
{
public:
    // The largest attachment or inline file: what mail servers commonly take whole.
    static constexpr std::uint64_t kMaxFileBytes = 50ull * 1024 * 1024;
    // The largest HTML or text file: a newsletter page is some hundred KB.
    static constexpr std::size_t kMaxBodyFileBytes = 16 * 1024 * 1024;
    // The largest saved message: several attachments of the largest size, base64-encoded.
    static constexpr std::size_t kMaxSavedMessageBytes = 256 * 1024 * 1024;

    CNewJobMessage(const ListInfo& list, CListCharset& charset) : m_list(list), m_charset(charset)
    {
    }

    // The subject given on the command line; it wins over a saved message's.
    void SetSubject(std::string subject);
    // The HTML body; the images it names by relative paths become inline parts.
    bool ReadHtml(const std::string& path, std::string& error);
    bool ReadText(const std::string& path, std::string& error);
    // Subject, bodies, inline parts and attachments of a saved message.
    bool ReadSaved(const std::string& path, std::string& error);
    bool AddAttachment(const std::string& path, std::string& error);

    // Puts the texts and file names into the list's charset and gives every file its place in
    // the job's folder. False, with the reason in `error`, when something is refused.
    bool Prepare(std::string& error);

    // The message as the message file names it, its files in `filesDir` (the job's folder).
    MessageContent Content(const std::string& filesDir) const;
    MessageFileSources Sources() const { return m_sources; }
    // Copies (or writes) every file into the claimed job's folder.
    bool WriteFiles(CJobClaim& claim, std::string& error) const;

    const std::vector<std::string>& Warnings() const { return m_warnings; }

private:
    struct File
    {
        std::string source;      // the file to copy; empty when `content` holds the bytes
        std::string content;     // the bytes of a part of a saved message
        std::string name;        // UTF-8, as the author named it
        std::string storedName;  // the copy's name, in the list's charset
        std::string folder;      // "" or "<n>/" under the job's folder, for a second same name
        std::string contentId;   // of an inline part, without angle brackets
        std::string contentType; // of an inline part
        bool isInline = false;
    };

    bool ReadBody(const std::string& path, std::size_t maxBytes, std::string& content,
                  std::string& error) const;
    bool CheckFile(const std::string& path, const std::string& what, std::string& error) const;
    void AddSavedParts(std::vector<SavedPart>& parts, bool isInline);
    void WarnOfDeclaredCharset();
    std::string ContentIdSuffix() const;

    const ListInfo& m_list;
    CListCharset& m_charset; // non-owning
    bool m_bSubjectGiven = false;
    std::string m_strSubject; // UTF-8 until Prepare, then in the list's charset
    std::string m_strText;    // likewise
    std::string m_strHtml;    // likewise
    MessageFileSources m_sources;
    std::vector<File> m_files;
    std::vector<std::string> m_warnings;
};

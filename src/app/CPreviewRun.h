#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/CReadOnlyJob.h"
#include "app/IMemberTable.h"

// The preview of a job: for every pending member, in the order a run takes them, the exact
// message text the server would receive (header block and body, as the server stores it
// after undoing the dot-stuffing) in "<nnnnnn>-<address>.eml" of a folder, and an index page
// "index.html" listing every member with its name, subject and size, linking its file, with
// the first message's HTML part shown in a frame. Members a run would skip (not in the member
// table) are listed as skipped. Nothing is sent and nothing of the job changes: the member
// table is only read, and the data directory is not written.
class CPreviewRun
{
public:
    // What the preview tells the user as it goes: lines of text and, on long work, how far it
    // has come.
    struct Output
    {
        std::function<void(const std::string& line)> line;
        std::function<void(std::size_t done, std::size_t total)> progress;
    };

    // The index page's name, and the mark in its head by which a folder is known as an
    // earlier preview (whose files may then be replaced).
    static constexpr const char* kIndexName = "index.html";
    static constexpr const char* kGeneratorMark =
        "<meta name=\"generator\" content=\"send --preview\">";
    // Longest address part of a file name: with the number and ".eml" far under the 255 bytes
    // a name may have on every common file system.
    static constexpr std::size_t kMaxFileAddressChars = 100;

    CPreviewRun(CReadOnlyJob& job, IMemberTable& members, std::string folder, Output output);
    CPreviewRun(const CPreviewRun&) = delete;
    CPreviewRun& operator=(const CPreviewRun&) = delete;

    // Writes the preview; the exit code (kExitOk, or why it could not be made, with Error()).
    int Run();

    const std::string& Error() const { return m_strError; }

    // The file name of the member at 1-based `position`: "000001-anna@example.org.eml", every
    // byte outside [A-Za-z0-9._@+-] of the address written as "_", the address cut to
    // kMaxFileAddressChars.
    static std::string FileName(std::size_t position, const std::string& address);
    // The text as the server stores it: the dot that SMTP transparency adds at the start of a
    // line removed again (RFC 5321 section 4.5.2), with the line end that the end-of-data
    // mark puts after a text that lacks one (section 4.1.1.4).
    static std::string ServerText(const std::string& wire);

private:
    // One row of the index.
    struct Row
    {
        std::string address;
        std::string name;
        std::string subject;
        std::string file;   // empty for a member without a message
        std::string reason; // why there is no message
        std::size_t size = 0;
    };

    bool PrepareFolder();
    bool WriteFile(const std::string& name, const std::string& contents);
    std::string IndexPage() const;
    int Fail(int exitCode, std::string error);
    void Say(const std::string& line) const;

    CReadOnlyJob& m_job;
    IMemberTable& m_members;
    std::string m_strFolder;
    Output m_output;
    std::vector<Row> m_rows;
    std::string m_strFirstHtml; // the first message's HTML part (or its text as a page)
    std::string m_strFirstAddress;
    std::string m_strError;
};

#include "app/CPreviewRun.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/Directory.h"
#include "platform/FileUpdate.h"
#include "platform/Files.h"
#include "platform/PathSeparator.h"
#include "platform/RegularFile.h"

#include "app/ExitCode.h"
#include "app/LogText.h"
#include "app/MessageBuilder.h"
#include "content/Personalise.h"
#include "mime/CFileBodyCache.h"
#include "mime/CMailMessage.h"
#include "mime/MessageWalk.h"

namespace
{

// Texts shown while the preview is made.
constexpr const char* kFolderNotPreview =
    "The folder %s is not empty and holds no earlier preview (no index.html made by a "
    "preview): choose an empty or new folder.";
constexpr const char* kFolderNotCreated = "The folder %s could not be created: %s";
constexpr const char* kFolderNotFolder = "%s is not a folder.";
constexpr const char* kFileNotWritten = "The file %s could not be written.";
constexpr const char* kOldFileNotRemoved = "The earlier preview's file %s could not be removed.";
constexpr const char* kPreviewStart = "Preview of job %s (list \"%s\") into %s: %s pending members";
constexpr const char* kPreviewDone =
    "Preview done: %s messages, %s members skipped, %s messages that cannot be built; "
    "nothing was sent. Open %s";
constexpr const char* kSkippedNotFound = "Skipped: not in the member table";
constexpr const char* kSkippedUnsubscribed = "Skipped: no longer subscribed (status %d)";
constexpr const char* kNotBuilt = "Not sendable: the file %s cannot be read";
constexpr const char* kEmlExt = ".eml";
// Digits of the member's position in a file name.
constexpr std::size_t kPositionDigits = 6;
// Progress is told at most this often, so long work shows it moves without flooding a log.
constexpr auto kProgressEvery = std::chrono::seconds(1);

bool IsFileNameByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '@' || c == '+' || c == '-';
}

// A file of an earlier preview: "<six digits>-….eml".
bool IsPreviewMessageName(const std::string& name)
{
    if (name.size() < kPositionDigits + 1 + std::char_traits<char>::length(kEmlExt) ||
        name[kPositionDigits] != '-' || !name.ends_with(kEmlExt))
        return false;
    for (std::size_t i = 0; i < kPositionDigits; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

// The charset for the page's meta element: the list's, when it is a plain token.
std::string PageCharset(const std::string& charset)
{
    for (char c : charset)
        if (!IsFileNameByte(c) && c != ':')
            return {};
    return charset;
}

} // namespace

CPreviewRun::CPreviewRun(CReadOnlyJob& job, IMemberTable& members, std::string folder,
                         Output output)
    : m_job(job), m_members(members), m_strFolder(std::move(folder)), m_output(std::move(output))
{
}

std::string CPreviewRun::FileName(std::size_t position, const std::string& address)
{
    std::string number = std::to_string(position);
    if (number.size() < kPositionDigits)
        number.insert(0, kPositionDigits - number.size(), '0');
    std::string name = number + "-";
    for (std::size_t i = 0; i < address.size() && i < kMaxFileAddressChars; ++i)
        name += IsFileNameByte(address[i]) ? address[i] : '_';
    return name + kEmlExt;
}

std::string CPreviewRun::ServerText(const std::string& wire)
{
    std::string text;
    text.reserve(wire.size() + 2);
    bool lineStart = true;
    for (char c : wire)
    {
        if (!(lineStart && c == '.'))
            text += c;
        lineStart = c == '\n';
    }
    if (!text.ends_with("\r\n"))
        text += "\r\n";
    return text;
}

int CPreviewRun::Run()
{
    if (!PrepareFolder())
        return kExitStartup;

    std::string failure;
    if (!m_members.Open(failure))
        return Fail(kExitDataSource, failure);
    std::vector<std::string> addresses;
    if (!m_job.PendingAddresses(m_members, addresses))
        return Fail(m_job.ExitCode(), m_job.Error());
    Say(FormatText(kPreviewStart, m_job.Job().m_strJobId.c_str(), m_job.List().m_strName.c_str(),
                   m_strFolder.c_str(), std::to_string(addresses.size()).c_str()));

    // Files are read and encoded once for all the messages, as in a run.
    CFileBodyCache files;
    std::size_t written = 0;
    std::size_t skipped = 0;
    std::size_t unbuilt = 0;
    auto told = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < addresses.size(); ++i)
    {
        Row row;
        row.address = addresses[i];
        std::string name;
        int status = 0;
        if (!m_members.FindMember(row.address, name, status))
        {
            row.reason = kSkippedNotFound;
            ++skipped;
        }
        else if (status != kSubscribed)
        {
            row.reason = FormatText(kSkippedUnsubscribed, status);
            ++skipped;
        }
        else
        {
            // As the run: a member without a name is greeted by its address.
            row.name = name.empty() ? row.address : name;
            CMailMessage message;
            std::string unreadable;
            std::string wire;
            if (!BuildRecipientMessage(message, m_job.Message(), m_job.List(), row.name,
                                       row.address, unreadable, &files) ||
                !RenderMessage(message, wire))
            {
                row.reason = FormatText(kNotBuilt, unreadable.c_str());
                ++unbuilt;
            }
            else
            {
                const std::string text = ServerText(wire);
                row.subject = message.m_strSubject;
                row.file = FileName(i + 1, row.address);
                row.size = text.size();
                if (!WriteFile(row.file, text))
                    return Fail(kExitStartup, FormatText(kFileNotWritten, row.file.c_str()));
                ++written;
                if (m_strFirstAddress.empty())
                {
                    // The frame shows the bodies as the message carries them, link included.
                    const PersonalBodies bodies = PersonaliseBodies(
                        m_job.Message(), m_job.List(), row.name, row.address, row.address);
                    m_strFirstAddress = row.address;
                    m_strFirstHtml = bodies.html.empty()
                                         ? "<pre>" + EscapeHtml(bodies.text) + "</pre>"
                                         : bodies.html;
                }
            }
        }
        m_rows.push_back(std::move(row));
        const auto now = std::chrono::steady_clock::now();
        if (m_output.progress && now - told >= kProgressEvery)
        {
            m_output.progress(i + 1, addresses.size());
            told = now;
        }
    }
    m_members.Close();
    if (!WriteFile(kIndexName, IndexPage()))
        return Fail(kExitStartup, FormatText(kFileNotWritten, kIndexName));
    if (m_output.progress)
        m_output.progress(addresses.size(), addresses.size());
    const std::string index = m_strFolder + platform::kPathSeparator + kIndexName;
    Say(FormatText(kPreviewDone, std::to_string(written).c_str(), std::to_string(skipped).c_str(),
                   std::to_string(unbuilt).c_str(), index.c_str()));
    return kExitOk;
}

bool CPreviewRun::PrepareFolder()
{
    platform::FileStatus status;
    if (!platform::GetFileStatus(m_strFolder, status))
    {
        std::error_code error;
        std::filesystem::create_directories(m_strFolder, error);
        if (error)
        {
            Fail(kExitStartup,
                 FormatText(kFolderNotCreated, m_strFolder.c_str(), error.message().c_str()));
            return false;
        }
        return true;
    }
    if (!status.isDirectory)
    {
        Fail(kExitStartup, FormatText(kFolderNotFolder, m_strFolder.c_str()));
        return false;
    }
    std::vector<std::string> names;
    if (!platform::ListDirectory(m_strFolder, names))
    {
        Fail(kExitStartup, FormatText(kFolderNotCreated, m_strFolder.c_str(), "cannot be read"));
        return false;
    }
    if (names.empty())
        return true;
    // Only a folder that an earlier preview made is reused, and only its own files go: the
    // new preview never mixes with other files, nor with an earlier preview's members.
    std::string index;
    const std::string indexPath = m_strFolder + platform::kPathSeparator + kIndexName;
    if (!platform::ReadWholeFile(indexPath, index) ||
        index.find(kGeneratorMark) == std::string::npos)
    {
        Fail(kExitStartup, FormatText(kFolderNotPreview, m_strFolder.c_str()));
        return false;
    }
    for (const std::string& name : names)
    {
        if (!IsPreviewMessageName(name) && name != kIndexName)
            continue;
        const std::string path = m_strFolder + platform::kPathSeparator + name;
        if (!platform::RemoveFile(path))
        {
            Fail(kExitStartup, FormatText(kOldFileNotRemoved, path.c_str()));
            return false;
        }
    }
    return true;
}

bool CPreviewRun::WriteFile(const std::string& name, const std::string& contents)
{
    // Made anew, never through what someone else may have planted in the folder meanwhile (a
    // link to a file elsewhere): the files of an earlier preview were removed before.
    std::string error;
    const platform::FilePtr file = platform::OpenRegularFile(
        m_strFolder + platform::kPathSeparator + name, platform::FileAccess::CreateNew, error);
    if (!file)
        return false;
    return std::fwrite(contents.data(), 1, contents.size(), file.get()) == contents.size() &&
           std::fflush(file.get()) == 0;
}

std::string CPreviewRun::IndexPage() const
{
    const ListInfo& list = m_job.List();
    const std::string charset = PageCharset(list.m_strCharset);
    std::string page = "<!DOCTYPE html>\n<html>\n<head>\n";
    if (!charset.empty())
        page += "<meta charset=\"" + charset + "\">\n";
    page += kGeneratorMark;
    page += "\n<title>Preview: " + EscapeHtml(m_job.Message().subject) + "</title>\n";
    page += "<style>\n"
            "body { font-family: sans-serif; margin: 1em 2em; }\n"
            "table { border-collapse: collapse; }\n"
            "th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: left; }\n"
            "td.size { text-align: right; }\n"
            "tr.skipped td { color: #a00; }\n"
            "iframe { width: 100%; height: 32em; border: 1px solid #888; }\n"
            "</style>\n</head>\n<body>\n";
    page += "<h1>Preview of job " + EscapeHtml(m_job.Job().m_strJobId) + "</h1>\n";
    page += "<p>List: " + EscapeHtml(list.m_strName) +
            "<br>Subject: " + EscapeHtml(m_job.Message().subject) +
            "<br>Pending members: " + std::to_string(m_rows.size()) +
            ". Nothing has been sent.</p>\n";
    if (!m_strFirstAddress.empty())
    {
        page += "<h2>The first message, to " + EscapeHtml(m_strFirstAddress) + "</h2>\n";
        // Sandboxed: the message's scripts and forms do nothing here.
        page += "<iframe sandbox srcdoc=\"" + EscapeHtml(m_strFirstHtml) + "\"></iframe>\n";
    }
    page += "<h2>Every member</h2>\n<table>\n<thead><tr><th>#</th><th>Address</th><th>Name</th>"
            "<th>Subject</th><th>Size</th><th>Message</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < m_rows.size(); ++i)
    {
        const Row& row = m_rows[i];
        const std::string number = std::to_string(i + 1);
        if (row.file.empty())
        {
            page += "<tr class=\"skipped\"><td>" + number + "</td><td>" + EscapeHtml(row.address) +
                    "</td><td>" + EscapeHtml(row.name) + "</td><td colspan=\"3\">" +
                    EscapeHtml(row.reason) + "</td></tr>\n";
            continue;
        }
        page += "<tr><td>" + number + "</td><td>" + EscapeHtml(row.address) + "</td><td>" +
                EscapeHtml(row.name) + "</td><td>" + EscapeHtml(row.subject) +
                "</td><td class=\"size\">" + std::to_string(row.size) + "</td><td><a href=\"" +
                row.file + "\">" + row.file + "</a></td></tr>\n";
    }
    page += "</tbody>\n</table>\n</body>\n</html>\n";
    return page;
}

int CPreviewRun::Fail(int exitCode, std::string error)
{
    m_strError = std::move(error);
    return exitCode;
}

void CPreviewRun::Say(const std::string& line) const
{
    if (m_output.line)
        m_output.line(line);
}

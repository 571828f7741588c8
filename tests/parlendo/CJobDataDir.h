/*
 * Builds a throwaway data directory on disk for a test and fills it with small text files. The
 * constructor lays out the folders and the list file first; the job and message writers then
 * format their text and hand it to one raw write, which resolves paths against the directory.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/TestPaths.h"

// A data directory with one list (news.list, LISTID 7) and the files of jobs written as the
// manager and send leave them, for the job commands' tests.
class CJobDataDir
{
public:
    explicit CJobDataDir(const std::string& name, const std::string& listExtra = "")
        : m_strDataDir(testsupport::MakeTempDir(name))
    {
        for (const char* folder : {"lists", "outbox", "sent", "logs"})
            std::filesystem::create_directories(m_strDataDir + folder);
        // The [SMTP] section comes last so that listExtra, such as "MAXPERDAY=2\r\n", adds its
        // keys there.
        Write("lists/news.list", "[LIST]\r\nNAME=Parlendo News\r\nEMAIL=news@example.org\r\n"
                                 "LISTID=7\r\n[DB]\r\nTABLE=members\r\n[SMTP]\r\n"
                                 "SERVER=127.0.0.1\r\nAUTH=0\r\n" +
                                     listExtra);
    }

    const std::string& DataDir() const { return m_strDataDir; }
    // Joins without a separator, so the directory string must end in one.
    std::string Path(const std::string& relative) const { return m_strDataDir + relative; }

    // Replaces an existing file; the parent folder must exist already, as a stream creates none.
    void Write(const std::string& relative, const std::string& bytes) const
    {
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }

    // "<folder>/<id>.job" with [MESSAGE] and, when given, [SEND] keys.
    void WriteJob(const std::string& folder, const std::string& id,
                  const std::map<std::string, std::string>& send = {},
                  const std::string& listId = "7") const
    {
        std::string text = "[MESSAGE]\r\nDATE=2026-12-16\r\nFILE=" + id + ".vmsg\r\nJOBID=" + id +
                           "\r\nLISTID=" + listId + "\r\nTIME=10:00\r\n";
        // With no keys the section header is left out too, which is how tests set up a job not yet
        // counted.
        if (!send.empty())
        {
            text += "[SEND]\r\n";
            for (const auto& [key, value] : send)
                text += key + "=" + value + "\r\n";
        }
        Write(folder + "/" + id + ".job", text);
    }

    void WriteMessage(const std::string& folder, const std::string& id,
                      const std::string& subject = "Hello [NAME]") const
    {
        Write(folder + "/" + id + ".vmsg",
              "<<<__VESK__INFO__PART__>>>\r\n7\r\n" + subject +
                  "\r\nParlendo News\r\n\r\n\r\n<<<__VESK__TEXT__PART__>>>\r\nDear [NAME],\r\n"
                  "<<<__VESK__HTML__PART__>>>\r\n<<<__VESK__FILE__PART__>>>\r\n"
                  "<<<__VESK__CID__PART__>>>\r\n");
    }

    bool Exists(const std::string& relative) const
    {
        // Does not follow symbolic links, so a dangling link still counts as existing.
        return std::filesystem::exists(std::filesystem::symlink_status(Path(relative)));
    }

private:
    std::string m_strDataDir;
};

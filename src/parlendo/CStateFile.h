#pragma once

#include <map>
#include <string>

// A small file of what a command keeps from one run to the next (the mailbox messages already
// read, the days a member's mail came back): one line per key, "key TAB value", read whole and
// written whole. The file is replaced atomically, so a crash leaves the old state or the new
// one, never a mix; a missing file is an empty state.
class CStateFile
{
public:
    explicit CStateFile(std::string path) : m_strPath(std::move(path)) {}

    const std::string& Path() const { return m_strPath; }

    // Reads the file; a missing file gives no entries. Lines without a TAB are skipped (a
    // file cut by hand). False with the reason when the file is there but cannot be read.
    bool Load(std::string& error);
    // Writes every entry; false with the reason, the file then unchanged. Makes the file's
    // folder when it is missing.
    bool Save(std::string& error) const;

    // The value of a key, or none.
    const std::string* Find(const std::string& key) const;
    // Sets a key's value; a key or value with a TAB or a line break cannot be kept and is
    // refused (false).
    bool Set(const std::string& key, const std::string& value);
    void Erase(const std::string& key) { m_entries.erase(key); }

    std::map<std::string, std::string>& Entries() { return m_entries; }
    const std::map<std::string, std::string>& Entries() const { return m_entries; }

private:
    std::string m_strPath;
    std::map<std::string, std::string> m_entries;
};

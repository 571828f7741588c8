#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/ListInfo.h"

// Every list of the suite, one ListInfo per "*.list" file of the list directory, as a
// singly linked list. Records are read-only after loading.
class ListRegistry
{
public:
    ListRegistry() = default;
    ListRegistry(const ListRegistry&) = delete;
    ListRegistry& operator=(const ListRegistry&) = delete;
    ~ListRegistry() { Clear(); }

    // Makes `directory` the current directory (it stays so) and reads every "*.list"
    // file there (suffix in any letter case), in ascending byte order of the names, each
    // new record becoming the head: of two files with the same LISTID the one later in
    // that order wins. False, with the registry empty, when the directory cannot be
    // entered; an empty directory gives an empty registry and true.
    bool Load(const std::string& directory);

    // The first record from the head whose LISTID equals `listId` byte for byte.
    const ListInfo* Find(const std::string& listId) const;

    const ListInfo* First() const { return m_pHead.get(); }

    // A "*.list" name whose file could not be read as a list (an empty file, a folder or a
    // broken link, a file without a [LIST] section): it has no record, and a job whose list
    // is not found may be one of its jobs.
    struct Unreadable
    {
        std::string path;
        std::string reason;
    };
    const std::vector<Unreadable>& UnreadableFiles() const { return m_unreadable; }

    void Clear();

private:
    std::unique_ptr<ListInfo> m_pHead;
    std::vector<Unreadable> m_unreadable;
};

// Reads one list file into `info` (every key with its default when the file cannot be
// read); `info.m_strFilePath` is set to `path`.
void ReadListFile(const std::string& path, ListInfo& info);

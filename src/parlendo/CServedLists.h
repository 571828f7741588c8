#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The lists the unsubscribe service answers for: every list file of the data directory that
// send would take (its keys read as strictly) and that has a member table and an
// UNSUBSCRIBEKEY to check a link's token with.
class CServedLists
{
public:
    // What the service needs of one list.
    struct List
    {
        std::string file;                    // the list file's path
        std::string listId;                  // LISTID, which a link's list= names
        std::string name;                    // NAME, in UTF-8 for the pages
        std::string key;                     // UNSUBSCRIBEKEY
        std::string table;                   // [DB] TABLE
        std::int32_t statusUnsubscribed = 1; // [RETURNS] UNSUBSCRIBED
    };

    // Reads every list file of `listsDir` as send does (the folder becomes the current
    // directory, as send's reading leaves it). Each file that is not served gets a text in
    // `refused` saying why. False when the folder cannot be read.
    bool Load(const std::string& listsDir, std::vector<std::string>& refused);
    // Serves one more list; of two with one LISTID, the one added first answers.
    void Add(List list) { m_lists.push_back(std::move(list)); }

    const std::vector<List>& Lists() const { return m_lists; }

    // The list a link names by its LISTID; a link without one is taken for the only list
    // served, when there is exactly one. None otherwise.
    const List* Find(const std::optional<std::string>& listId) const;

private:
    std::vector<List> m_lists;
};

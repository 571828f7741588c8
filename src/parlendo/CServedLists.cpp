/*
 * Builds the set of lists the unsubscribe pages work with and finds the one a link means. Load
 * walks the registry of list files, lets Refusal decide on each, and adds those that pass with
 * their name converted by PageName; the others leave their reasons in `refused`. Find then
 * searches m_lists in the order of adding.
 */
#include "parlendo/CServedLists.h"

#include <algorithm>

#include "config/DataPaths.h"
#include "config/ListRegistry.h"

#include "parlendo/CIconvConversion.h"
#include "parlendo/ToolText.h"

namespace
{

constexpr const char* kPageCharset = "UTF-8";
// What a NAME shows for a byte its list's CHARSET does not explain.
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD
constexpr const char* kCannotRead = "cannot read the lists folder %s";
constexpr const char* kUnreadable = "%s is not served: %s";
constexpr const char* kInvalid = "%s is not served: its settings are not valid";
constexpr const char* kNoKey = "%s is not served: it has no UNSUBSCRIBEKEY to check links with";
constexpr const char* kNoTable = "%s is not served: it names no member table ([DB] TABLE)";

// If no conversion from the list's charset can be opened, the name is returned in its original
// bytes, so a bad CHARSET does not keep a list from being served.
std::string PageName(const ListInfo& info)
{
    CIconvConversion toPage;
    std::string error;
    if (!toPage.Open(info.m_strCharset, kPageCharset, error))
        return info.m_strName;
    return toPage.ConvertShowing(info.m_strName, kReplacementCharacter);
}

// Why the list is not served, or empty when it is.
std::string Refusal(const ListInfo& info)
{
    // Only the first reason found is given.
    if (!info.m_invalidSettings.empty())
        return FormatToolText(kInvalid, {info.m_strFilePath});
    if (info.m_strUnsubscribeKey.empty())
        return FormatToolText(kNoKey, {info.m_strFilePath});
    if (info.m_strTable.empty())
        return FormatToolText(kNoTable, {info.m_strFilePath});
    return {};
}

} // namespace

bool CServedLists::Load(const std::string& listsDir, std::vector<std::string>& refused)
{
    ListRegistry registry;
    if (!registry.Load(listsDir))
    {
        refused.push_back(FormatToolText(kCannotRead, {listsDir}));
        return false;
    }
    // A file that cannot be read costs only that list; Load still returns true.
    for (const ListRegistry::Unreadable& file : registry.UnreadableFiles())
        refused.push_back(FormatToolText(kUnreadable, {file.path, file.reason}));
    // The registry's head is the file send would take of two with one LISTID.
    for (const ListInfo* info = registry.First(); info != nullptr; info = info->m_pNext.get())
    {
        // Each invalid setting gets its own text before the general one from Refusal: two bad
        // settings give three entries.
        for (const std::string& invalid : info->m_invalidSettings)
            refused.push_back(invalid);
        if (std::string refusal = Refusal(*info); !refusal.empty())
        {
            refused.push_back(std::move(refusal));
            continue;
        }
        // The values follow the order of List's fields. Most are strings, so the compiler would
        // not notice two of them swapped.
        Add({info->m_strFilePath, info->m_strListId, PageName(*info), info->m_strUnsubscribeKey,
             info->m_strTable, info->m_nStatusUnsubscribed});
    }
    return true;
}

const CServedLists::List* CServedLists::Find(const std::optional<std::string>& listId) const
{
    // With no list or with two, a link without LISTID is ambiguous and gets a null pointer.
    if (!listId)
        return m_lists.size() == 1 ? &m_lists.front() : nullptr;
    // The comparison is exact, letter case included. The pointer returned holds only until m_lists
    // grows again.
    const auto found = std::find_if(m_lists.begin(), m_lists.end(),
                                    [&listId](const List& list) { return list.listId == *listId; });
    return found == m_lists.end() ? nullptr : &*found;
}

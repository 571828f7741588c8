/*
 * Holds a map of keys to values in memory and moves it to and from a text file. Load replaces the
 * whole map, Find and Set touch only the map, and Save writes all of it back, so a change lasts
 * only if a Save follows it. Set refuses the characters that Load splits on, which keeps each
 * entry on one line of its own.
 */
#include "parlendo/CStateFile.h"

#include <string_view>

#include "platform/Directory.h"
#include "platform/FileUpdate.h"
#include "platform/Files.h"

namespace
{

constexpr char kSeparator = '\t';
constexpr const char* kCannotRead = "cannot read ";
constexpr const char* kNoFolder = "cannot make the folder ";

bool Storable(std::string_view text)
{
    return text.find_first_of("\t\r\n") == std::string_view::npos;
}

} // namespace

bool CStateFile::Load(std::string& error)
{
    m_entries.clear();
    // Something other than a plain file, such as a folder, may still be at the path. Only when the
    // status lookup fails too does the state count as missing and empty.
    if (!platform::FileExists(m_strPath))
    {
        platform::FileStatus status;
        if (!platform::GetFileStatus(m_strPath, status))
            return true;
        error = kCannotRead + m_strPath;
        return false;
    }
    std::string text;
    if (!platform::ReadWholeFile(m_strPath, text))
    {
        error = kCannotRead + m_strPath;
        return false;
    }
    std::string_view rest = text;
    while (!rest.empty())
    {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a line feed is still read.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only the first TAB splits the line; one at the very start leaves no key, so the line is
        // skipped.
        const std::size_t tab = line.find(kSeparator);
        if (tab == std::string_view::npos || tab == 0)
            continue;
        // Of two lines with one key, the later wins.
        m_entries[std::string(line.substr(0, tab))] = std::string(line.substr(tab + 1));
    }
    return true;
}

bool CStateFile::Save(std::string& error) const
{
    const std::size_t slash = m_strPath.find_last_of('/');
    if (slash != std::string::npos && !platform::MakeDirectory(m_strPath.substr(0, slash)))
    {
        error = kNoFolder + m_strPath.substr(0, slash);
        return false;
    }
    std::string text;
    for (const auto& [key, value] : m_entries)
        text += key + kSeparator + value + '\n';
    return platform::ReplaceFileAtomically(m_strPath, text, error);
}

const std::string* CStateFile::Find(const std::string& key) const
{
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

bool CStateFile::Set(const std::string& key, const std::string& value)
{
    if (key.empty() || !Storable(key) || !Storable(value))
        return false;
    m_entries[key] = value;
    return true;
}

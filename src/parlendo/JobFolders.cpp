/*
 * Finds job files in a folder and puts their ids in job order. Numeric ids are compared as text,
 * by length and then by digits, so an id of any length sorts correctly without a conversion that
 * could overflow.
 */
#include "parlendo/JobFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/Directory.h"
#include "platform/Files.h"
#include "platform/PathSeparator.h"

#include "config/DataPaths.h"

namespace jobfolders
{

namespace
{

bool IsNumber(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits without their leading zeros ("007" is job 7).
std::string_view Significant(const std::string& number)
{
    // The view points into the caller's string and must not outlive it. An id of zeros only gives
    // an empty view, which sorts before "1".
    const std::size_t first = number.find_first_not_of('0');
    return first == std::string::npos ? std::string_view() : std::string_view(number).substr(first);
}

} // namespace

bool ListJobIds(const std::string& folder, std::vector<std::string>& ids, std::string& error)
{
    ids.clear();
    std::vector<std::string> names;
    // Cleared first, so that a failure that sets no errno is not explained by an older error.
    errno = 0;
    if (!platform::ListDirectory(folder, names))
    {
        error =
            "cannot read " + folder + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    const std::string_view ext = datapaths::kJobExt;
    for (const std::string& name : names)
    {
        // A name that is only the extension has no id and is skipped.
        if (name.size() <= ext.size() || !name.ends_with(ext))
            continue;
        platform::FileStatus status;
        // A file that vanished since the listing is passed over, not reported.
        if (!platform::GetFileStatus(folder + platform::kPathSeparator + name, status) ||
            status.isDirectory)
            continue;
        ids.push_back(name.substr(0, name.size() - ext.size()));
    }
    std::sort(ids.begin(), ids.end(), JobIdBefore);
    return true;
}

bool JobIdBefore(const std::string& a, const std::string& b)
{
    const bool numberA = IsNumber(a);
    const bool numberB = IsNumber(b);
    if (numberA != numberB)
        return numberA;
    if (numberA)
    {
        const std::string_view digitsA = Significant(a);
        const std::string_view digitsB = Significant(b);
        // Without leading zeros, fewer digits mean a smaller number: "9" comes before "10", though
        // byte order says otherwise.
        if (digitsA.size() != digitsB.size())
            return digitsA.size() < digitsB.size();
        if (digitsA != digitsB)
            return digitsA < digitsB;
    }
    // Also settles equal numbers: "007" comes before "7", so two different ids never compare as
    // equal.
    return a < b;
}

} // namespace jobfolders

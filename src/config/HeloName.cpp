#include "config/HeloName.h"

#include <algorithm>
#include <cstddef>

#include "config/ListHeaderSettings.h"

namespace
{

// RFC 5321 section 4.5.3.1.2: a domain name or number of at most 255 octets.
constexpr std::size_t kMaxHeloDomainLength = 255;
// RFC 5321 section 4.1.3: an IPv6 address holds 8 groups of 16 bits; "::" stands for at
// least 2 of them, and an IPv4 address at the end for 2.
constexpr int kIPv6Groups = 8;
constexpr int kMaxGroupsBesideGap = 6;
constexpr int kIPv4Groups = 2;
constexpr std::size_t kMaxHexDigits = 4;
// Snum: 1 to 3 digits with a value up to 255, four of them joined by dots.
constexpr std::size_t kMaxSnumDigits = 3;
constexpr int kMaxSnum = 255;
constexpr int kIPv4Parts = 4;

constexpr std::string_view kIPv6Tag = "IPv6:";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// IPv4-address-literal = Snum 3("." Snum)
bool IsIPv4(std::string_view text)
{
    int parts = 0;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string_view snum = text.substr(start, end - start);
        if (snum.empty() || snum.size() > kMaxSnumDigits ||
            !std::all_of(snum.begin(), snum.end(), IsDigit))
            return false;
        int value = 0;
        for (const char c : snum)
            value = value * 10 + (c - '0');
        if (value > kMaxSnum)
            return false;
        ++parts;
        if (end == text.size())
            return parts == kIPv4Parts;
        start = end + 1;
    }
}

// Groups of 1 to 4 hex digits joined by single colons (empty text: none); the last may be an
// IPv4 address when `v4Last` allows it. Counts the 16-bit groups; false when malformed.
bool CountGroups(std::string_view text, bool v4Last, int& groups)
{
    groups = 0;
    if (text.empty())
        return true;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t end = std::min(text.find(':', start), text.size());
        const std::string_view group = text.substr(start, end - start);
        if (end == text.size() && v4Last && group.find('.') != std::string_view::npos)
        {
            if (!IsIPv4(group))
                return false;
            groups += kIPv4Groups;
            return true;
        }
        if (group.empty() || group.size() > kMaxHexDigits ||
            !std::all_of(group.begin(), group.end(), IsHex))
            return false;
        ++groups;
        if (end == text.size())
            return true;
        start = end + 1;
    }
}

// IPv6-addr = IPv6-full / IPv6-comp / IPv6v4-full / IPv6v4-comp
bool IsIPv6(std::string_view text)
{
    const std::size_t gap = text.find("::");
    int groups = 0;
    if (gap == std::string_view::npos)
        return CountGroups(text, true, groups) && groups == kIPv6Groups;
    const std::string_view before = text.substr(0, gap);
    const std::string_view after = text.substr(gap + 2);
    int groupsAfter = 0;
    return after.find("::") == std::string_view::npos && CountGroups(before, false, groups) &&
           CountGroups(after, true, groupsAfter) && groups + groupsAfter <= kMaxGroupsBesideGap;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b)
                      {
                          const auto lower = [](char c)
                          { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
                          return lower(a) == lower(b);
                      });
}

} // namespace

bool IsHeloName(std::string_view name)
{
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    {
        const std::string_view literal = name.substr(1, name.size() - 2);
        // The tag is a string of the grammar, so its letters may come in either case.
        return StartsWithNoCase(literal, kIPv6Tag) ? IsIPv6(literal.substr(kIPv6Tag.size()))
                                                   : IsIPv4(literal);
    }
    return IsDomainName(name, kMaxHeloDomainLength);
}

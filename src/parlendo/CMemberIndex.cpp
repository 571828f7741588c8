#include "parlendo/CMemberIndex.h"

#include <cstring>
#include <functional>

namespace
{

// The texts' blocks: large enough that a block's own cost vanishes, small enough that a small
// list does not notice it. An address is at most 254 bytes, so one always fits.
constexpr std::size_t kBlockBytes = 256 * 1024;

} // namespace

std::uint64_t CMemberIndex::NameHash(std::string_view name)
{
    return std::hash<std::string_view>{}(name);
}

std::string_view CMemberIndex::Keep(std::string_view text)
{
    if (text.size() > kBlockBytes)
        return {}; // never: keys and addresses are checked for length before
    if (m_blocks.empty() || kBlockBytes - m_nBlockUsed < text.size())
    {
        m_blocks.push_back(std::make_unique<char[]>(kBlockBytes));
        m_nBlockUsed = 0;
    }
    char* kept = m_blocks.back().get() + m_nBlockUsed;
    std::memcpy(kept, text.data(), text.size());
    m_nBlockUsed += text.size();
    return {kept, text.size()};
}

CMemberIndex::Member* CMemberIndex::Find(std::string_view key)
{
    const auto found = m_members.find(key);
    return found == m_members.end() ? nullptr : &found->second;
}

CMemberIndex::Member& CMemberIndex::Add(std::string_view key, std::string_view stored)
{
    if (Member* member = Find(key))
        return *member;
    const std::string_view keptKey = Keep(key);
    Member member;
    member.stored = stored.empty() ? stored : stored == key ? keptKey : Keep(stored);
    return m_members.emplace(keptKey, member).first->second;
}

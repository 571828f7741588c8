#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

// The members an import has met, by MemberKey: the table's before the file's first row, and
// each row of the file taken so far. The texts are kept in blocks of their own, one copy each,
// so that a list of a million members costs about a hundred bytes a member.
class CMemberIndex
{
public:
    struct Member
    {
        std::string_view stored;    // the address as the table holds it (empty: not in the table)
        std::uint64_t nameHash = 0; // NameHash of the table's name
        std::size_t line = 0;       // the file's line that named the member; 0: none yet
    };

    CMemberIndex() = default;
    CMemberIndex(const CMemberIndex&) = delete;
    CMemberIndex& operator=(const CMemberIndex&) = delete;

    // The member, or none.
    Member* Find(std::string_view key);
    // Adds a member not met before (the first of two with one key stays).
    Member& Add(std::string_view key, std::string_view stored);
    std::size_t Size() const { return m_members.size(); }

    // Tells names apart without keeping them.
    static std::uint64_t NameHash(std::string_view name);

private:
    std::string_view Keep(std::string_view text);

    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_nBlockUsed = 0;
    std::unordered_map<std::string_view, Member> m_members;
};

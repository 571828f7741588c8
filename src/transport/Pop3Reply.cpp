#include "transport/Pop3Reply.h"

#include <cctype>
#include <charconv>

namespace
{

// RFC 1939 section 7: a unique id has 1 to 70 characters.
constexpr std::size_t kMaxUniqueIdLength = 70;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsIdCharacter(char c)
{
    return c >= 0x21 && c <= 0x7E;
}

} // namespace

bool IsPositivePop3Reply(std::string_view reply)
{
    static constexpr char kOk[] = "+OK";
    if (reply.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(reply[i])) != kOk[i])
            return false;
    return true;
}

bool ParsePop3Entry(std::string_view line, Pop3Entry& entry)
{
    unsigned number = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    if (error != std::errc() || number == 0 || end == line.data() + line.size() || !IsBlank(*end))
        return false;
    std::size_t at = static_cast<std::size_t>(end - line.data());
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    std::size_t stop = at;
    while (stop < line.size() && IsIdCharacter(line[stop]))
        ++stop;
    if (stop == at || stop - at > kMaxUniqueIdLength ||
        (stop < line.size() && !IsBlank(line[stop])))
        return false;
    entry.number = number;
    entry.value.assign(line.substr(at, stop - at));
    return true;
}

bool ParsePop3Size(std::string_view value, std::uint64_t& size)
{
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
    return error == std::errc() && end == value.data() + value.size();
}

#include "recipients/SqlIdentifier.h"

#include <algorithm>
#include <cctype>

namespace
{

bool IsPlainIdentifier(const std::string& name)
{
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; });
}

} // namespace

bool QuoteIdentifier(const std::string& name, const std::string& quote, std::string& quoted)
{
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    if (quote.empty() || quote == " ")
    {
        if (!IsPlainIdentifier(name))
            return false;
        quoted = name;
        return true;
    }
    quoted = quote;
    for (std::size_t pos = 0; pos < name.size();)
    {
        if (name.compare(pos, quote.size(), quote) == 0)
        {
            quoted += quote + quote;
            pos += quote.size();
        }
        else
            quoted += name[pos++];
    }
    quoted += quote;
    return true;
}

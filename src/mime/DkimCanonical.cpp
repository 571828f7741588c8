#include "mime/DkimCanonical.h"

#include <algorithm>

namespace
{

bool IsWsp(char c)
{
    return c == ' ' || c == '\t';
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string_view HeaderFieldName(std::string_view field)
{
    std::string_view name = field.substr(0, field.find(':'));
    while (!name.empty() && IsWsp(name.back()))
        name.remove_suffix(1);
    return name;
}

bool SameFieldName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string RelaxedHeaderField(std::string_view field)
{
    // RFC 6376 section 3.4.2, in its order: lower-case name; unfold; white space runs to one
    // blank; none at the end of the value; none around the colon.
    const std::size_t colon = field.find(':');
    std::string out;
    for (const char c : HeaderFieldName(field))
        out += Lower(c);
    out += ':';
    if (colon == std::string_view::npos)
        return out;
    bool blank = false;
    bool started = false; // white space before the value's first character goes
    for (const char c : field.substr(colon + 1))
    {
        if (c == '\r' || c == '\n')
            continue; // unfolding: the white space that follows stays and is reduced below
        if (IsWsp(c))
        {
            blank = true;
            continue;
        }
        if (blank && started)
            out += ' ';
        blank = false;
        started = true;
        out += c;
    }
    return out;
}

std::vector<std::string_view> SplitHeaderFields(std::string_view block)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t pos = block.find("\r\n"); pos != std::string_view::npos;
         pos = block.find("\r\n", pos + 2))
    {
        // A line end followed by white space folds the field onto the next line.
        if (pos + 2 < block.size() && IsWsp(block[pos + 2]))
            continue;
        fields.push_back(block.substr(start, pos - start));
        start = pos + 2;
    }
    if (start < block.size())
        fields.push_back(block.substr(start));
    return fields;
}

#include "mime/DkimCanonical.h"

#include <algorithm>

namespace
{

bool IsWsp(char c)
{
    return c == ' ' || c == '\t';
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// The length of the text at the start of `value` that stands as it is: up to the first white
// space or line end.
std::size_t PlainRunLength(std::string_view value)
{
    std::size_t end = 0;
    while (end < value.size() && !IsWsp(value[end]) && !IsLineEnd(value[end]))
        ++end;
    return end;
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
    std::string out;
    AppendRelaxedHeaderField(field, out);
    return out;
}

void AppendRelaxedHeaderField(std::string_view field, std::string& out)
{
    // RFC 6376 section 3.4.2, in its order: lower-case name; unfold; white space runs to one
    // blank; none at the end of the value; none around the colon.
    const std::size_t colon = field.find(':');
    for (const char c : HeaderFieldName(field))
        out += Lower(c);
    out += ':';
    if (colon == std::string_view::npos)
        return;
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (IsWsp(value.front()) || IsLineEnd(value.front())))
        value.remove_prefix(1); // white space before the value's first character goes
    // The value in runs that stand as they are: text up to the next white space or line end.
    bool blank = false;
    while (!value.empty())
    {
        const std::size_t end = PlainRunLength(value);
        if (end != 0)
        {
            if (blank)
                out += ' ';
            blank = false;
            out.append(value.substr(0, end));
            if (end == value.size())
                return;
        }
        // Unfolding drops the line end; the white space that follows it is reduced with the
        // rest.
        blank = blank || IsWsp(value[end]);
        value.remove_prefix(end + 1);
    }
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

#include "mime/HeaderText.h"

std::string OneLine(const std::string& value)
{
    std::string line = value;
    for (char& c : line)
    {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return line;
}

std::string Concat(std::initializer_list<std::string_view> pieces)
{
    std::size_t size = 0;
    for (const auto piece : pieces)
        size += piece.size();
    std::string text;
    text.reserve(size);
    for (const auto piece : pieces)
        text += piece;
    return text;
}

namespace
{

bool IsFoldingSpace(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

HeaderPieces SplitAtBlanks(std::string_view text)
{
    HeaderPieces pieces;
    std::size_t start = 0;
    for (std::size_t i = 1; i < text.size(); ++i)
    {
        if (!IsFoldingSpace(text[i]) || IsFoldingSpace(text[i - 1]))
            continue;
        std::size_t next = i;
        while (next < text.size() && IsFoldingSpace(text[next]))
            ++next;
        // White space at the very end stays with the piece before it: a line of nothing but
        // white space may not be made (RFC 5322 section 3.2.2).
        if (next == text.size())
            break;
        if (start != i)
            pieces.emplace_back(text.substr(start, i - start));
        start = i;
    }
    if (start < text.size())
        pieces.emplace_back(text.substr(start));
    return pieces;
}

std::string FoldPieces(const HeaderPieces& pieces, std::size_t limit)
{
    std::string line;
    std::size_t column = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        const std::string& piece = pieces[i];
        const bool fold = i > 1 && column + piece.size() > limit;
        if (fold)
        {
            line += "\r\n";
            column = 0;
            if (piece.empty() || !IsFoldingSpace(piece.front()))
            {
                line += ' ';
                column = 1;
            }
        }
        line += piece;
        column += piece.size();
    }
    return line;
}

std::string QuoteDisplayName(std::string_view name)
{
    std::string quoted = "\"";
    for (const char c : name)
    {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

bool IsAtomPhrase(std::string_view name)
{
    // atext of RFC 5322 section 3.2.3 besides letters and digits.
    constexpr std::string_view kAtomSpecials = "!#$%&'*+-/=?^_`{|}~";
    if (name.empty() || name.front() == ' ' || name.back() == ' ' ||
        name.find("  ") != std::string_view::npos || name.find("=?") != std::string_view::npos)
        return false;
    for (const char c : name)
    {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != ' ' && kAtomSpecials.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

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

#include "mime/DotStuffing.h"

std::string StuffDots(const std::string& text)
{
    std::size_t dots = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '.' && (i == 0 || text[i - 1] == '\n'))
            ++dots;
    }
    if (dots == 0)
        return text;

    std::string out;
    out.reserve(text.size() + dots);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '.' && (i == 0 || text[i - 1] == '\n'))
            out += '.';
        out += text[i];
    }
    return out;
}

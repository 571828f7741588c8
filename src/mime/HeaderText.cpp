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

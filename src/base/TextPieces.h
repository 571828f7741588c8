#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace base
{

// The white space that the C library's isspace knows in every locale: blank, tab, CR,
// LF, vertical tab, form feed. Bytes above 127 never count, so the trail byte of a
// double-byte character is never taken for white space.
inline bool IsBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline std::string_view TrimLeft(std::string_view text)
{
    size_t start = 0;
    while (start < text.size() && IsBlankByte(text[start]))
        ++start;
    return text.substr(start);
}

inline std::string_view TrimRight(std::string_view text)
{
    size_t end = text.size();
    while (end > 0 && IsBlankByte(text[end - 1]))
        --end;
    return text.substr(0, end);
}

inline std::string_view Trim(std::string_view text)
{
    return TrimRight(TrimLeft(text));
}

// The text with its ASCII capitals made small; every other byte as it is (the letters of other
// scripts, the bytes of UTF-8 characters).
inline std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Reads one piece of a text the way fgets reads a stream opened in text mode on Windows:
// at most `maxChars` characters, up to and including the next line feed, where a CR LF
// pair is one line feed (and is handed back as "\n"). The data directory is the same
// file whichever platform wrote it, so CR LF and bare LF files read alike.
// `source` gives Get() -> next byte 0..255 or -1 at the end, and Unget(byte).
// `atEnd` becomes true once a read has run into the end of the data. Answers false when
// nothing was read at all.
template <class Source>
bool ReadTextPiece(Source& source, size_t maxChars, std::string& piece, bool& atEnd)
{
    piece.clear();
    while (piece.size() < maxChars)
    {
        int c = source.Get();
        if (c < 0)
        {
            atEnd = true;
            break;
        }
        if (c == '\r')
        {
            const int next = source.Get();
            if (next == '\n')
                c = '\n';
            else if (next < 0)
                atEnd = true;
            else
                source.Unget(next);
        }
        piece.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !piece.empty();
}

// ReadTextPiece's source over text in memory.
struct StringByteSource
{
    std::string_view text;
    size_t pos = 0;

    int Get() { return pos < text.size() ? static_cast<unsigned char>(text[pos++]) : -1; }
    void Unget(int) { --pos; }
};

// ReadTextPiece's source over a stream opened in binary mode.
struct StreamByteSource
{
    std::FILE* file = nullptr;

    int Get() { return std::getc(file); }
    void Unget(int c) { std::ungetc(c, file); }
};

} // namespace base

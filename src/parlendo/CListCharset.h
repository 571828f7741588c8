#pragma once

#include <string>
#include <string_view>

#include "parlendo/CIconvConversion.h"

// Turns UTF-8 input into a list's charset with the system's iconv, exactly or not at all: a
// character the charset has no place for is refused with its name and line, never replaced.
// Only charsets that the message file can carry are taken: UTF-8 and the single-byte charsets
// that keep ASCII as it is (ISO 8859, windows-125x, KOI8 and the like), since the file's reader
// and every line rule of its writer work on ASCII bytes.
class CListCharset
{
public:
    // True when `text` is well-formed UTF-8 (RFC 3629 section 4: no overlong forms, no
    // surrogates, nothing above U+10FFFF) without NUL bytes; otherwise false, with `source`,
    // the line and the offending byte named in `error`.
    static bool CheckUtf8(std::string_view text, const std::string& source, std::string& error);

    CListCharset() = default;
    CListCharset(const CListCharset&) = delete;
    CListCharset& operator=(const CListCharset&) = delete;

    // False, with the reason in `error`, when the system does not know the charset or the
    // message file cannot carry it.
    bool Open(const std::string& charset, std::string& error);

    // `utf8` (checked with CheckUtf8) in the charset. False, with `source`, the line and the
    // character named in `error`, when the text is not UTF-8 or holds a character that the
    // charset cannot hold.
    bool Convert(std::string_view utf8, const std::string& source, std::string& converted,
                 std::string& error);

    const std::string& Charset() const { return m_strCharset; }

private:
    std::string m_strCharset;
    bool m_bUtf8 = false;
    CIconvConversion m_toCharset;   // UTF-8 to the charset
    CIconvConversion m_fromCharset; // back, to prove the round trip
};

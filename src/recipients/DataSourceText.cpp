/*
 * Builds the message for an ODBC data source that cannot be opened, with the password values in
 * its connection string masked. One pass from left to right splits the string into attributes: the
 * key decides whether a value is masked, and a scan that knows braces decides where it ends. The
 * message is formatted from the masked copy alone, and no state is kept between calls.
 */
#include "recipients/DataSourceText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace
{

constexpr char kOpenFailureFormat[] = "Could not open ODBC DSN=%s.\n\n";
constexpr char kMask[] = "***";

std::string Trimmed(const std::string& text)
{
    const auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isBlank);
    auto end = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    // On text of blanks alone the two searches cross, begin at the end and end at the start, so
    // the test gives an empty string.
    return begin < end ? std::string(begin, end) : std::string();
}

bool IsSecretKey(const std::string& key)
{
    // Trimmed and lowered for the comparison only: " Pwd " matches, and the caller still writes
    // the key as it stood.
    std::string lower = Trimmed(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "pwd" || lower == "password";
}

// Where the attribute value starting at pos ends: at the next ';' outside braces. A braced
// value ends at its closing '}' (a doubled "}}" stands for one brace inside it); an
// unterminated brace runs to the end of the string.
std::size_t ValueEnd(const std::string& text, std::size_t pos)
{
    std::size_t start = pos;
    while (start < text.size() && text[start] == ' ')
        ++start;
    if (start < text.size() && text[start] == '{')
    {
        std::size_t i = start + 1;
        while (i < text.size())
        {
            if (text[i] == '}')
            {
                if (i + 1 < text.size() && text[i + 1] == '}')
                {
                    // Steps over both braces, so that the second is not taken for the closing one:
                    // "{a}};b};" ends at its last ';'.
                    i += 2;
                    continue;
                }
                const std::size_t semicolon = text.find(';', i + 1);
                return semicolon == std::string::npos ? text.size() : semicolon;
            }
            ++i;
        }
        return text.size();
    }
    const std::size_t semicolon = text.find(';', pos);
    return semicolon == std::string::npos ? text.size() : semicolon;
}

} // namespace

std::string MaskConnectionSecrets(const std::string& connectionString)
{
    std::string masked;
    std::size_t pos = 0;
    while (pos < connectionString.size())
    {
        const std::size_t equals = connectionString.find('=', pos);
        const std::size_t semicolon = connectionString.find(';', pos);
        // In "A;PWD=x" the ';' comes before the '='. Without this test "A;PWD" would be taken as
        // the key and x would be kept.
        if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals))
        {
            // An attribute without a value: keep it up to and including its ';'.
            const std::size_t end =
                semicolon == std::string::npos ? connectionString.size() : semicolon + 1;
            masked.append(connectionString, pos, end - pos);
            pos = end;
            continue;
        }
        const std::string key = connectionString.substr(pos, equals - pos);
        const std::size_t valueEnd = ValueEnd(connectionString, equals + 1);
        masked += key;
        masked += '=';
        if (IsSecretKey(key))
            masked += kMask;
        else
            masked.append(connectionString, equals + 1, valueEnd - equals - 1);
        if (valueEnd < connectionString.size())
            masked += ';';
        // Past the ';', or one beyond the size after the last value, which ends the loop too.
        pos = valueEnd + 1;
    }
    return masked;
}

std::string DataSourceOpenFailureMessage(const std::string& connectionString)
{
    const std::string masked = MaskConnectionSecrets(connectionString);
    // The sizeof counts the terminating zero and the two characters of "%s", so the text always
    // fits.
    std::vector<char> text(sizeof kOpenFailureFormat + masked.size());
    std::snprintf(text.data(), text.size(), kOpenFailureFormat, masked.c_str());
    return text.data();
}

#include "parlendo/ReturnedMessageToken.h"

#include <glib.h>

#include <vector>

#include "base/TextPieces.h"
#include "content/UnsubscribeLink.h"

namespace
{

// A request is a line or two; its quoted original need not be searched to the end.
constexpr std::size_t kMaxSearchedText = 64 * 1024;
// So many words that look like an address or a token are tried at the most.
constexpr std::size_t kMaxCandidates = 32;

// What separates an address or a token from its neighbours in a subject, a body or a URL
// ("mailto:list@example.org?subject=unsubscribe%20[EMAIL]", "email=...&token=...").
bool IsSeparator(char c)
{
    return base::IsBlankByte(c) ||
           std::string_view("<>\"'(),;:&=?[]{}|").find(c) != std::string_view::npos;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsToken(std::string_view word)
{
    if (word.size() != kTokenLength)
        return false;
    for (const char c : word)
        if (!IsHexDigit(c))
            return false;
    return true;
}

// An address as a mail client writes it: something on both sides of its last "@".
bool IsAddress(std::string_view word)
{
    const std::size_t at = word.rfind('@');
    return at != std::string_view::npos && at > 0 && at + 1 < word.size() &&
           word.size() <= kMaxAddressLength;
}

// The word with its %XX escapes undone (RFC 3986 section 2.1), when it has any that decode.
std::string PercentDecoded(std::string_view word)
{
    const std::string escaped(word);
    char* decoded = g_uri_unescape_string(escaped.c_str(), nullptr);
    std::string text = decoded != nullptr ? std::string(decoded) : escaped;
    g_free(decoded);
    return text;
}

// Constant time in the tokens' content, so that a forger learns nothing from how long the
// comparison took.
bool SameToken(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The word without the full stops a sentence puts after it ("... for ann@example.org.").
std::string_view WithoutTrailingDots(std::string_view word)
{
    while (!word.empty() && word.back() == '.')
        word.remove_suffix(1);
    return word;
}

// The addresses and tokens among the words of `text`. A word with %XX escapes, as a pasted
// target holds them, is read again decoded, once.
void CollectWords(std::string_view text, bool decoded, std::vector<std::string>& addresses,
                  std::vector<std::string>& tokens)
{
    std::size_t pos = 0;
    while (pos < text.size())
    {
        while (pos < text.size() && IsSeparator(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        const std::string_view word = WithoutTrailingDots(text.substr(pos, end - pos));
        pos = end;
        if (!decoded && word.find('%') != std::string_view::npos)
            CollectWords(PercentDecoded(word), true, addresses, tokens);
        else if (IsToken(word) && tokens.size() < kMaxCandidates)
            tokens.push_back(base::LowerAscii(word));
        else if (IsAddress(word) && addresses.size() < kMaxCandidates)
            addresses.emplace_back(word);
    }
}

} // namespace

bool FindTokenAddress(std::string_view text, std::string_view key, std::string& address)
{
    address.clear();
    if (key.empty())
        return false;
    std::vector<std::string> addresses;
    std::vector<std::string> tokens;
    CollectWords(text.substr(0, kMaxSearchedText), false, addresses, tokens);
    for (const std::string& candidate : addresses)
    {
        std::string expected;
        if (!UnsubscribeToken(key, candidate, expected))
            return false;
        for (const std::string& token : tokens)
            if (SameToken(token, expected))
            {
                address = candidate;
                return true;
            }
    }
    return false;
}

#include "parlendo/ReturnedMessageCodes.h"

namespace
{

// RFC 3463 section 2: subject and detail have one to three digits each.
constexpr std::size_t kMaxCodePartDigits = 3;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Nothing that continues a number or a word right before `pos`.
bool StandsAfter(std::string_view text, std::size_t pos)
{
    if (pos == 0)
        return true;
    const char before = text[pos - 1];
    return !IsDigit(before) && !IsLetter(before) && before != '.';
}

// Nothing that continues a number right after `end`: no digit, no dot followed by a digit.
bool StandsBefore(std::string_view text, std::size_t end)
{
    if (end >= text.size())
        return true;
    if (IsDigit(text[end]) || IsLetter(text[end]))
        return false;
    return !(text[end] == '.' && end + 1 < text.size() && IsDigit(text[end + 1]));
}

// The digits from `pos`, one to three of them; their count, or 0.
std::size_t CodePartLength(std::string_view text, std::size_t pos)
{
    std::size_t n = 0;
    while (pos + n < text.size() && IsDigit(text[pos + n]) && n < kMaxCodePartDigits + 1)
        ++n;
    return n <= kMaxCodePartDigits ? n : 0;
}

// The length of an enhanced code at `pos` ("5.1.10" is 6), or 0.
std::size_t EnhancedCodeLength(std::string_view text, std::size_t pos)
{
    if (pos + 4 >= text.size() || text[pos + 1] != '.')
        return 0;
    const std::size_t subject = CodePartLength(text, pos + 2);
    const std::size_t dot = pos + 2 + subject;
    if (subject == 0 || dot >= text.size() || text[dot] != '.')
        return 0;
    const std::size_t detail = CodePartLength(text, dot + 1);
    return detail == 0 ? 0 : dot + 1 + detail - pos;
}

} // namespace

std::string FindEnhancedCode(std::string_view text, std::string_view classes)
{
    for (std::size_t pos = 0; pos < text.size(); ++pos)
    {
        if (classes.find(text[pos]) == std::string_view::npos || !StandsAfter(text, pos))
            continue;
        const std::size_t length = EnhancedCodeLength(text, pos);
        if (length != 0 && StandsBefore(text, pos + length))
            return std::string(text.substr(pos, length));
    }
    return {};
}

std::string FindBasicCode(std::string_view text, std::string_view classes)
{
    for (std::size_t pos = 0; pos + 3 <= text.size(); ++pos)
    {
        if (classes.find(text[pos]) == std::string_view::npos || !StandsAfter(text, pos))
            continue;
        // RFC 5321 section 4.2.1: the second digit is 0 to 5.
        if (text[pos + 1] >= '0' && text[pos + 1] <= '5' && IsDigit(text[pos + 2]) &&
            StandsBefore(text, pos + 3))
            return std::string(text.substr(pos, 3));
    }
    return {};
}

std::string FindFailureCode(std::string_view text)
{
    std::string first;
    for (std::size_t pos = 0; pos < text.size();)
    {
        const std::string code = FindEnhancedCode(text.substr(pos), "45");
        if (code.empty())
            break;
        if (!IsVagueCode(code))
            return code;
        if (first.empty())
            first = code;
        pos = text.find(code, pos) + code.size();
    }
    return !first.empty() ? first : FindBasicCode(text, "45");
}

bool IsVagueCode(std::string_view code)
{
    return code.size() < 5 || code.substr(1) == ".0.0" || code.starts_with("5.5.");
}

RecipientFate FateOfCode(std::string_view code)
{
    if (code.starts_with("2"))
        return RecipientFate::NotFailed;
    if (code == "5.1.7" || code == "5.1.8")
        return RecipientFate::SenderProblem;
    if (code.starts_with("5.1."))
        return RecipientFate::Hard;
    if (code.starts_with("5.6.") || code.starts_with("5.7."))
        return RecipientFate::SenderProblem;
    return RecipientFate::Soft;
}

#include "parlendo/ReturnedMessageSubject.h"

#include <array>
#include <string>

#include "base/TextPieces.h"

namespace
{

constexpr std::array<std::string_view, 5> kReplyPrefixes = {"re:", "fwd:", "fw:", "aw:", "wg:"};

constexpr std::string_view kUnsubscribe = "unsubscribe";

// How the automatic answers of common mail programs and services begin their subjects, in
// lower case (ASCII letters only are folded, so non-ASCII words stand in their usual case).
// Words a person might begin a subject with ("Vacation photos") count only with a colon.
constexpr std::array<std::string_view, 27> kOutOfOfficeStarts = {
    "out of office",
    "out of the office",
    "automatic reply",
    "automatic response",
    "automated reply",
    "automated response",
    "auto reply",
    "auto-reply",
    "autoreply",
    "auto response",
    "auto-response",
    "autoresponse",
    "auto:",
    "abwesenheitsnotiz",
    "automatische antwort",
    "abwesend:",
    "absence:",
    "absence du bureau",
    "absent du bureau",
    "r\xC3\xA9ponse automatique",
    "respuesta autom\xC3\xA1tica",
    "risposta automatica",
    "automatisch antwoord",
    "afwezig:",
    "vacation:",
    "vacation reply",
    "vacation message",
};

// Said anywhere in the subject: "Ann Smith is out of the office" (the form of some servers).
constexpr std::array<std::string_view, 2> kOutOfOfficeWords = {"out of the office",
                                                               "out of office"};

} // namespace

std::string_view WithoutReplyPrefixes(std::string_view subject)
{
    std::string_view rest = base::Trim(subject);
    for (bool found = true; found;)
    {
        found = false;
        const std::string lower = base::LowerAscii(rest.substr(0, 4));
        for (const std::string_view prefix : kReplyPrefixes)
            if (lower.starts_with(prefix))
            {
                rest = base::TrimLeft(rest.substr(prefix.size()));
                found = true;
                break;
            }
    }
    return rest;
}

bool IsRemovalSubject(std::string_view subject, std::string_view removeSubject)
{
    const std::string text = base::LowerAscii(WithoutReplyPrefixes(subject));
    const std::string remove = base::LowerAscii(base::Trim(removeSubject));
    return (!remove.empty() && text == remove) || text.starts_with(kUnsubscribe);
}

bool IsOutOfOfficeSubject(std::string_view subject)
{
    const std::string text = base::LowerAscii(WithoutReplyPrefixes(subject));
    for (const std::string_view start : kOutOfOfficeStarts)
        if (text.starts_with(start))
            return true;
    for (const std::string_view words : kOutOfOfficeWords)
        if (text.find(words) != std::string::npos)
            return true;
    return false;
}

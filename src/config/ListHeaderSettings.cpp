#include "config/ListHeaderSettings.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/Hmac.h"

#include "content/UnsubscribeLink.h"

namespace
{

// A header line must not hold more than 998 characters (RFC 5322 section 2.1.1); a target
// stands on a line of its own at worst, after "List-Unsubscribe: <" and before ">,".
constexpr std::size_t kMaxHeaderLine = 998;
constexpr std::size_t kMaxTargetLength =
    kMaxHeaderLine - std::string_view("List-Unsubscribe: <>,").size();

// A domain name: labels of at most 63 characters, the whole at most 253 without a final dot
// (RFC 1035 section 2.3.4); a list identifier at most 255 characters (RFC 2919 section 3).
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxDomainLength = 253;
constexpr std::size_t kMaxListIdentifierLength = 255;

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kMailto = "mailto:";

const char kAcceptedUnsubscribe[] =
    "accepted: an http or https URL and/or a mailto: address, separated by a comma, without "
    "blanks, control characters, non-ASCII bytes, \"<\" or \">\"";
const char kAcceptedPlaceholders[] = "accepted placeholders: [EMAIL], [TOKEN] and [LIST]";
const char kTooLong[] = "too long for a header line with the member's address in it";
const char kTokenWithoutKey[] = "[TOKEN] needs [LIST] UNSUBSCRIBEKEY, which is missing";
const char kListWithoutListId[] = "the placeholder [LIST] needs [LIST] LISTID, which is empty";
const char kNoHmac[] = "[TOKEN] needs HMAC-SHA256, which this system cannot compute";
const char kAcceptedDomain[] = "accepted: a domain name such as lists.example.org";
const char kAcceptedListId[] =
    "with LISTIDDOMAIN set, accepted: letters, digits, blanks, dots between words and "
    "!#$%&'*+-/=?^_`{|}~, at most 255 characters with the domain";

// "Invalid setting in <file>: [LIST] UNSUBSCRIBE="…" (<why>)"
std::string InvalidText(const ListInfo& info, const char* key, const std::string& value,
                        const std::string& why)
{
    return "Invalid setting in " + info.m_strFilePath + ": [LIST] " + key + "=\"" + value + "\" (" +
           why + ")";
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char p, char c)
                      { return p == (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c); });
}

bool StartsWithScheme(std::string_view text)
{
    return StartsWithNoCase(text, kHttp) || StartsWithNoCase(text, kHttps) ||
           StartsWithNoCase(text, kMailto);
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The targets of the value: it is cut at every comma that is followed, after blanks, by the
// scheme of a target or by nothing (an empty target), so that commas inside a URL stay in it.
std::vector<std::string_view> SplitTargets(std::string_view value)
{
    std::vector<std::string_view> targets;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < value.size(); ++pos)
        if (value[pos] == ',' && (TrimBlanks(value.substr(pos + 1)).empty() ||
                                  StartsWithScheme(TrimBlanks(value.substr(pos + 1)))))
        {
            targets.push_back(TrimBlanks(value.substr(start, pos - start)));
            start = pos + 1;
        }
    targets.push_back(TrimBlanks(value.substr(start)));
    return targets;
}

// Only the printable ASCII of RFC 3986's characters may stand between a header's angle
// brackets; "<" and ">" would end the URL early.
bool HasOnlyUrlCharacters(std::string_view target)
{
    return std::all_of(target.begin(), target.end(),
                       [](char ch)
                       {
                           const auto c = static_cast<unsigned char>(ch);
                           return c > 0x20 && c < 0x7F && c != '<' && c != '>';
                       });
}

std::size_t Count(std::string_view text, std::string_view what)
{
    std::size_t count = 0;
    for (std::size_t pos = text.find(what); pos != std::string_view::npos;
         pos = text.find(what, pos + what.size()))
        ++count;
    return count;
}

// True when no "[" or "]" is left once the placeholders are taken out: a mistyped one
// ("[E-MAIL]") must not reach every member as written.
bool OnlyKnownPlaceholders(std::string_view text)
{
    std::string rest(text);
    for (const std::string_view placeholder :
         {kEmailPlaceholder, kTokenPlaceholder, kListPlaceholder})
        for (std::size_t pos = rest.find(placeholder); pos != std::string::npos;
             pos = rest.find(placeholder, pos))
            rest.erase(pos, placeholder.size());
    return rest.find_first_of("[]") == std::string::npos;
}

// An http(s) URL needs a host; a bracketed host (IPv6, RFC 3986 section 3.2.2) is taken as it
// is. The rest of the URL must hold only known placeholders.
bool IsWebTarget(std::string_view target, std::string_view scheme)
{
    const std::string_view rest = target.substr(scheme.size());
    const std::size_t hostEnd = std::min(rest.find_first_of("/?#"), rest.size());
    return hostEnd > 0 && OnlyKnownPlaceholders(rest.substr(hostEnd));
}

// A mailto: needs an address with something on both sides of its "@" (RFC 6068 section 2).
bool IsMailtoTarget(std::string_view target)
{
    const std::string_view rest = target.substr(kMailto.size());
    const std::string_view to = rest.substr(0, std::min(rest.find('?'), rest.size()));
    const std::size_t at = to.find('@');
    return at != std::string_view::npos && at > 0 && at + 1 < to.size() &&
           OnlyKnownPlaceholders(rest);
}

// The target's length with the longest address, a token and the list's own LISTID in its
// placeholders.
std::size_t LongestFilled(std::string_view target, std::string_view listId)
{
    const std::size_t emails = Count(target, kEmailPlaceholder);
    const std::size_t tokens = Count(target, kTokenPlaceholder);
    const std::size_t lists = Count(target, kListPlaceholder);
    return target.size() - emails * kEmailPlaceholder.size() - tokens * kTokenPlaceholder.size() -
           lists * kListPlaceholder.size() + emails * kMaxEncodedAddressLength +
           tokens * kTokenLength + lists * PercentEncode(listId).size();
}

// Splits and checks UNSUBSCRIBE into the record (whose LISTID is read); the reason when it is
// not accepted.
bool ReadUnsubscribe(const std::string& value, ListInfo& info, std::string& why)
{
    std::string url;
    std::string mailto;
    const std::vector<std::string_view> targets = SplitTargets(value);
    for (const std::string_view target : targets)
    {
        if (target.empty() || !HasOnlyUrlCharacters(target))
        {
            why = kAcceptedUnsubscribe;
            return false;
        }
        const bool https = StartsWithNoCase(target, kHttps);
        const bool web = https || StartsWithNoCase(target, kHttp);
        const bool mail = StartsWithNoCase(target, kMailto);
        std::string& slot = web ? url : mailto;
        if ((!web && !mail) || !slot.empty())
        {
            why = kAcceptedUnsubscribe;
            return false;
        }
        if (web ? !IsWebTarget(target, https ? kHttps : kHttp) : !IsMailtoTarget(target))
        {
            why = OnlyKnownPlaceholders(target) ? kAcceptedUnsubscribe : kAcceptedPlaceholders;
            return false;
        }
        if (LongestFilled(target, info.m_strListId) > kMaxTargetLength)
        {
            why = kTooLong;
            return false;
        }
        // An empty LISTID would send every member a link that names no list.
        if (info.m_strListId.empty() && Count(target, kListPlaceholder) > 0)
        {
            why = kListWithoutListId;
            return false;
        }
        slot = std::string(target);
    }
    info.m_strUnsubscribeUrl = url;
    info.m_strUnsubscribeMailto = mailto;
    return true;
}

// atext of RFC 5322 section 3.2.3.
bool IsAtext(char ch)
{
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(ch) != std::string_view::npos;
}

// LISTID as a dot-atom: each run of blanks becomes one "-"; then only atext in dot-separated,
// non-empty words. False when it cannot become one.
bool ListIdAsDotAtom(std::string_view listId, std::string& atom)
{
    atom.clear();
    bool inBlanks = false;
    for (const char c : listId)
    {
        const bool blank = c == ' ' || c == '\t';
        if (!blank)
            atom += c;
        else if (!inBlanks)
            atom += '-';
        inBlanks = blank;
    }
    if (atom.empty() || atom.front() == '.' || atom.back() == '.' ||
        atom.find("..") != std::string::npos)
        return false;
    return std::all_of(atom.begin(), atom.end(), [](char c) { return c == '.' || IsAtext(c); });
}

} // namespace

void ReadListHeaderSettings(const std::optional<std::string>& unsubscribe,
                            const std::optional<std::string>& key,
                            const std::optional<std::string>& domain, ListInfo& info)
{
    std::vector<std::string>& invalid = info.m_invalidSettings;
    std::string why;
    if (unsubscribe && !ReadUnsubscribe(*unsubscribe, info, why))
        invalid.push_back(InvalidText(info, "UNSUBSCRIBE", *unsubscribe, why));

    // The secret is never shown, not even in an error: only its length.
    if (key && key->size() < kMinUnsubscribeKeyLength)
        invalid.push_back("Invalid setting in " + info.m_strFilePath +
                          ": [LIST] UNSUBSCRIBEKEY (hidden, " + std::to_string(key->size()) +
                          " characters; accepted: a secret text of at least " +
                          std::to_string(kMinUnsubscribeKeyLength) + " characters)");
    else if (key)
        info.m_strUnsubscribeKey = *key;
    const bool usesToken = Count(info.m_strUnsubscribeUrl, kTokenPlaceholder) > 0 ||
                           Count(info.m_strUnsubscribeMailto, kTokenPlaceholder) > 0;
    std::string probe;
    if (usesToken && !key)
        invalid.push_back(InvalidText(info, "UNSUBSCRIBE", *unsubscribe, kTokenWithoutKey));
    else if (usesToken && !platform::HmacSha256(info.m_strUnsubscribeKey, "", probe))
        invalid.push_back(InvalidText(info, "UNSUBSCRIBE", *unsubscribe, kNoHmac));

    if (!domain)
        return;
    if (!IsDomainName(*domain))
    {
        invalid.push_back(InvalidText(info, "LISTIDDOMAIN", *domain, kAcceptedDomain));
        return;
    }
    info.m_strListIdDomain = *domain;
    std::string atom;
    if (!ListIdAsDotAtom(info.m_strListId, atom) ||
        atom.size() + 1 + domain->size() > kMaxListIdentifierLength)
    {
        invalid.push_back(InvalidText(info, "LISTID", info.m_strListId, kAcceptedListId));
        return;
    }
    info.m_strListIdentifier = atom + "." + *domain;
}

bool IsDomainName(std::string_view domain)
{
    return IsDomainName(domain, kMaxDomainLength);
}

bool IsDomainName(std::string_view domain, std::size_t maxLength)
{
    if (domain.empty() || domain.size() > maxLength)
        return false;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t end = std::min(domain.find('.', start), domain.size());
        const std::string_view label = domain.substr(start, end - start);
        const bool letterOrDigitEnds =
            !label.empty() && label.front() != '-' && label.back() != '-';
        if (!letterOrDigitEnds || label.size() > kMaxLabelLength ||
            !std::all_of(label.begin(), label.end(),
                         [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                    (c >= '0' && c <= '9') || c == '-';
                         }))
            return false;
        if (end == domain.size())
            return true;
        start = end + 1;
    }
}

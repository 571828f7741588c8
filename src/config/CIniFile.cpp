#include "config/CIniFile.h"

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "base/TextPieces.h"
#include "platform/FileUpdate.h"
#include "platform/Files.h"

namespace
{

using base::Trim;

enum class LineKind
{
    Other, // blank, comment, or text without '='
    Section,
    Key,
};

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// One line of the text: [start, end) with its line end, [start, contentEnd) without it.
struct Line
{
    size_t start = 0;
    size_t contentEnd = 0;
    size_t end = 0;
    LineKind kind = LineKind::Other;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // key value, trimmed
    size_t valueStart = 0;  // first byte after the '=' of a key line
};

Line ParseLine(std::string_view text, size_t start)
{
    Line line;
    line.start = start;
    const size_t lf = text.find('\n', start);
    line.end = lf == std::string_view::npos ? text.size() : lf + 1;
    line.contentEnd = lf == std::string_view::npos ? text.size() : lf;
    if (lf != std::string_view::npos && lf > start && text[lf - 1] == '\r')
        --line.contentEnd;
    std::string_view content = text.substr(start, line.contentEnd - start);
    // A UTF-8 byte-order mark in front of the first line (a file saved by an editor that
    // writes one) is not part of it; it stays in the text, so a save writes it back.
    const size_t skipped = start == 0 && content.starts_with(kByteOrderMark)
                               ? std::string_view(kByteOrderMark).size()
                               : 0;
    content.remove_prefix(skipped);
    const std::string_view body = Trim(content);
    if (body.empty() || body.front() == ';')
        return line;
    if (body.front() == '[')
    {
        const size_t close = body.find(']');
        line.kind = LineKind::Section;
        line.name = Trim(body.substr(1, close == std::string_view::npos ? body.npos : close - 1));
        return line;
    }
    const size_t eq = content.find('=');
    if (eq == std::string_view::npos)
        return line;
    line.kind = LineKind::Key;
    line.name = Trim(content.substr(0, eq));
    line.value = Trim(content.substr(eq + 1));
    line.valueStart = start + skipped + eq + 1;
    return line;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Where a key stands, or where its section ends when the key is missing.
struct KeyPlace
{
    bool sectionFound = false;
    std::optional<Line> keyLine;
    std::optional<Line> lastFilledLine; // last non-blank line of the section, header included
};

KeyPlace FindKey(std::string_view text, std::string_view section, std::string_view key)
{
    KeyPlace place;
    bool inSection = false;
    for (size_t pos = 0; pos < text.size();)
    {
        const Line line = ParseLine(text, pos);
        pos = line.end;
        if (line.kind == LineKind::Section)
        {
            if (inSection)
                break; // only the first section of that name counts
            inSection = SameName(line.name, section);
            if (inSection)
            {
                place.sectionFound = true;
                place.lastFilledLine = line;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (line.kind == LineKind::Key && SameName(line.name, key))
        {
            place.keyLine = line;
            return place;
        }
        if (!Trim(text.substr(line.start, line.contentEnd - line.start)).empty())
            place.lastFilledLine = line;
    }
    return place;
}

std::string_view Unquote(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

std::string CutToBuffer(std::string_view value, size_t bufferSize)
{
    if (bufferSize == 0)
        return std::string();
    return std::string(value.substr(0, bufferSize - 1));
}

int ParseLeadingInt(std::string_view text)
{
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    long long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    {
        value = value * 10 + (text[pos] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1; // saturate, never overflow
    }
    if (negative)
        return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::string LineEndOf(std::string_view text)
{
    const size_t lf = text.find('\n');
    if (lf != std::string_view::npos && (lf == 0 || text[lf - 1] != '\r'))
        return "\n";
    return "\r\n"; // also for new and one-line files
}

std::string OneLine(std::string_view value)
{
    std::string clean(value);
    for (char& c : clean)
        if (c == '\r' || c == '\n')
            c = ' ';
    return clean;
}

} // namespace

bool CIniFile::Load(const std::string& path)
{
    m_strText.clear();
    if (!platform::ReadWholeFile(path, m_strText))
    {
        m_strText.clear();
        m_strError = "cannot read " + path;
        return false;
    }
    return true;
}

std::string CIniFile::GetString(std::string_view section, std::string_view key,
                                std::string_view fallback, size_t bufferSize) const
{
    const KeyPlace place = FindKey(m_strText, section, key);
    if (!place.keyLine)
        return CutToBuffer(fallback, bufferSize);
    return CutToBuffer(Unquote(place.keyLine->value), bufferSize);
}

std::optional<std::string> CIniFile::GetValue(std::string_view section, std::string_view key) const
{
    const KeyPlace place = FindKey(m_strText, section, key);
    if (!place.keyLine)
        return std::nullopt;
    return std::string(Unquote(place.keyLine->value));
}

std::vector<std::string> CIniFile::GetKeyNames(std::string_view section) const
{
    std::vector<std::string> names;
    bool inSection = false;
    for (size_t pos = 0; pos < m_strText.size();)
    {
        const Line line = ParseLine(m_strText, pos);
        pos = line.end;
        if (line.kind == LineKind::Section)
        {
            if (inSection)
                break; // only the first section of that name counts, as in FindKey
            inSection = SameName(line.name, section);
        }
        else if (inSection && line.kind == LineKind::Key)
            names.emplace_back(line.name);
    }
    return names;
}

int CIniFile::GetInt(std::string_view section, std::string_view key, int fallback) const
{
    const KeyPlace place = FindKey(m_strText, section, key);
    if (!place.keyLine)
        return fallback;
    return ParseLeadingInt(Unquote(place.keyLine->value));
}

void CIniFile::SetString(std::string_view section, std::string_view key, std::string_view value)
{
    const std::string eol = LineEndOf(m_strText);
    const std::string keyLine = std::string(key) + "=" + OneLine(value);
    const KeyPlace place = FindKey(m_strText, section, key);
    if (place.keyLine)
    {
        const Line& line = *place.keyLine;
        m_strText.replace(line.valueStart, line.contentEnd - line.valueStart, OneLine(value));
        return;
    }
    if (place.sectionFound)
    {
        const Line& last = *place.lastFilledLine;
        if (last.end == last.contentEnd) // the file's last line, without a line end
        {
            m_strText.insert(last.end, eol + keyLine + eol);
            return;
        }
        m_strText.insert(last.end, keyLine + eol);
        return;
    }
    if (!m_strText.empty() && m_strText.back() != '\n')
        m_strText += eol;
    m_strText += "[" + std::string(section) + "]" + eol + keyLine + eol;
}

bool CIniFile::Save(const std::string& path, platform::ReplaceDurability durability)
{
    m_strError.clear();
    return platform::ReplaceFileAtomically(path, m_strText, m_strError, durability);
}

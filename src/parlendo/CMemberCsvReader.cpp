/*
 * Parses the member CSV through a buffer of which only a checked front part may be parsed. Get and
 * Peek hand out single bytes and call Fill when that part is used up; Fill reads blocks and has
 * CheckText pass whole lines. ReadRecord builds cells from the bytes, and both ReadHeader and Next
 * rest on it. ReadHeader must run once before Next, since it settles the delimiter and the column
 * indexes. The end of the input and a text fault both reach the parser as -1; a non-empty
 * m_strTextFault tells them apart.
 */
#include "parlendo/CMemberCsvReader.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/CsvText.h"
#include "base/TextPieces.h"
#include "mime/AddressConversion.h"

namespace
{

// Bytes read from the file at a time.
constexpr std::size_t kReadBytes = 64 * 1024;
// A line, and a record (which quoted line breaks may spread over lines), is at most this long:
// a member's five cells take a few hundred bytes, and a quote that never closes must not
// take the whole file into memory before it is found.
constexpr std::size_t kMaxLineBytes = 1024 * 1024;
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;
// RFC 3629 section 6: the UTF-8 form of U+FEFF that some programs put at a file's start.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The delimiters a header line may use, in the order a tie is settled.
constexpr char kDelimiters[] = {',', ';', '\t'};
// The prefix of the member table's column names, which a header may carry.
constexpr std::string_view kColumnPrefix = "vesk_";

constexpr const char* kEmpty = "the file is empty: its first line must name the columns, "
                               "such as \"email,name\"";
constexpr const char* kNoEmail =
    "the first line names no email column: it must name the columns, such as \"email,name\"";
constexpr const char* kNamedTwice = "the first line names the column %s twice";
constexpr const char* kNotUtf8 =
    "line %zu: not UTF-8 text (byte 0x%02X); save the file as UTF-8 or convert it, e.g. with "
    "iconv -f WINDOWS-1252 -t UTF-8";
constexpr const char* kLineTooLong = "line %zu is longer than 1 MiB";
constexpr const char* kRecordTooLong = "the record that starts in line %zu is longer than 1 MiB";
constexpr const char* kUnreadable = "the file could not be read after line %zu";
constexpr const char* kStrayQuote =
    "line %zu: a quote inside a cell that does not start with one (quote the whole cell and "
    "double the quotes inside it)";
constexpr const char* kAfterQuote = "line %zu: text after the closing quote of a cell";
constexpr const char* kOpenQuote = "line %zu: a quoted cell that starts here never ends";
constexpr const char* kUnnamedColumn = "(column %zu)";

// Arguments must match the placeholders by type, std::size_t for %zu and unsigned for %02X.
// snprintf cuts at 255 characters instead of overrunning; the one %s takes one of five known
// column names, so it stays short.
template <class... Args> std::string Format(const char* format, Args... args)
{
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

} // namespace

bool CMemberCsvReader::Fault(std::string& error, const std::string& reason)
{
    error = reason;
    return false;
}

CMemberCsvReader::Result CMemberCsvReader::Refused(std::string& error, const std::string& reason)
{
    error = reason;
    return Result::Fault;
}

// Checks from m_nChecked up to `end`, which Fill sets just after a line break or at the end of the
// input. On a fault nothing moves forward, so none of this stretch is parsed, not even the good
// lines before the bad byte.
bool CMemberCsvReader::CheckText(std::size_t end)
{
    const std::string_view text(m_strBuffer.data() + m_nChecked, end - m_nChecked);
    const std::size_t fault = FirstInvalidUtf8(text);
    const std::size_t upTo = fault == std::string_view::npos ? text.size() : fault;
    const std::size_t lines = static_cast<std::size_t>(
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(upTo), '\n'));
    if (fault != std::string_view::npos)
    {
        // Through unsigned char first: where char is signed, byte 0xE9 is -23 and would print as
        // 0xFFFFFFE9.
        m_strTextFault = Format(kNotUtf8, m_nCheckedLine + lines,
                                static_cast<unsigned>(static_cast<unsigned char>(text[fault])));
        return false;
    }
    m_nCheckedLine += lines;
    m_nChecked = end;
    return true;
}

// Brings further whole lines into the buffer, each checked as UTF-8 before any of it is parsed
// (a line break never falls inside a UTF-8 sequence). True when there is a byte to parse.
bool CMemberCsvReader::Fill()
{
    // A text fault is final: Get and Peek give -1 from then on, and the first reason stands.
    if (!m_strTextFault.empty())
        return false;
    if (m_nPos > 0)
    {
        // Get and Peek come here only when the checked bytes are used up, so this drops parsed
        // text alone and m_nChecked falls to 0. What stays is text not checked yet.
        m_strBuffer.erase(0, m_nPos);
        m_nChecked -= m_nPos;
        m_nPos = 0;
    }
    while (true)
    {
        const std::size_t lastBreak = m_strBuffer.rfind('\n');
        if (lastBreak != std::string::npos && lastBreak >= m_nChecked)
            return CheckText(lastBreak + 1);
        if (m_bInputEnd)
            return m_nChecked < m_strBuffer.size() && CheckText(m_strBuffer.size());
        if (m_strBuffer.size() - m_nChecked > kMaxLineBytes)
        {
            m_strTextFault = Format(kLineTooLong, m_nCheckedLine);
            return false;
        }
        char block[kReadBytes];
        m_input.read(block, sizeof block);
        const auto count = static_cast<std::size_t>(m_input.gcount());
        m_strBuffer.append(block, count);
        if (m_input.bad())
        {
            m_strTextFault = Format(kUnreadable, m_nCheckedLine);
            return false;
        }
        if (count < sizeof block)
            m_bInputEnd = true;
    }
}

int CMemberCsvReader::Get()
{
    if (m_nPos >= m_nChecked && !Fill())
        return -1;
    const auto c = static_cast<unsigned char>(m_strBuffer[m_nPos++]);
    if (c == '\n')
        ++m_nLine;
    return c;
}

int CMemberCsvReader::Peek()
{
    if (m_nPos >= m_nChecked && !Fill())
        return -1;
    return static_cast<unsigned char>(m_strBuffer[m_nPos]);
}

// Looks ahead without consuming, in the header line that ReadHeader's Peek has brought in. For
// email;name;"a,b" the counts are 0, 2 and 0, as the quoted comma is passed over, and the
// semicolon wins.
char CMemberCsvReader::FindDelimiter() const
{
    std::size_t counts[std::size(kDelimiters)] = {};
    bool quoted = false;
    for (std::size_t pos = m_nPos; pos < m_nChecked && (quoted || m_strBuffer[pos] != '\n'); ++pos)
    {
        const char c = m_strBuffer[pos];
        if (c == '"')
            quoted = !quoted;
        for (std::size_t i = 0; !quoted && i < std::size(kDelimiters); ++i)
            counts[i] += c == kDelimiters[i] ? 1 : 0;
    }
    std::size_t best = 0;
    // Only a strictly higher count displaces an earlier delimiter, so a header of one column, with
    // all counts 0, gets the comma.
    for (std::size_t i = 1; i < std::size(kDelimiters); ++i)
        best = counts[i] > counts[best] ? i : best;
    return kDelimiters[best];
}

// Starts behind the opening quote and stops behind the closing one, leaving what follows for
// ReadRecord to judge. It reads with Get, so a CR LF inside quotes stays in the cell as written.
bool CMemberCsvReader::ReadQuoted(std::string& cell, std::string& error)
{
    const std::size_t start = m_nLine;
    while (true)
    {
        const int c = Get();
        if (c < 0)
            return Fault(error,
                         !m_strTextFault.empty() ? m_strTextFault : Format(kOpenQuote, start));
        if (c == '"')
        {
            // The byte ahead tells a closing quote from a doubled one, of which one is kept:
            // "a""b" gives a"b. A -1 here closes the cell too; if a text fault caused it,
            // ReadRecord reports it.
            if (Peek() != '"')
                return true;
            Get();
        }
        if (++m_nRecordBytes > kMaxRecordBytes)
            return Fault(error, Format(kRecordTooLong, start));
        cell += static_cast<char>(c);
    }
}

CMemberCsvReader::Result CMemberCsvReader::ReadRecord(std::vector<std::string>& cells,
                                                      std::string& error)
{
    cells.clear();
    m_nRecordBytes = 0;
    const std::size_t start = m_nLine;
    if (Peek() < 0)
        return m_strTextFault.empty() ? Result::End : Refused(error, m_strTextFault);
    // With a tab as delimiter a tab must not be skipped, or empty cells would vanish.
    const auto isBlank = [this](int c) { return c == ' ' || (c == '\t' && m_cDelimiter != '\t'); };
    // CR LF ends a line as LF does; a CR elsewhere is text.
    const auto next = [this]()
    {
        const int c = Get();
        if (c == '\r' && Peek() == '\n')
            return Get();
        return c;
    };
    while (true)
    {
        cells.emplace_back();
        std::string& cell = cells.back();
        int c = next();
        // Leading blanks go here so that a quote behind them still opens a quoted cell; trailing
        // blanks of a plain cell are left to the callers' Trim.
        while (isBlank(c))
            c = next();
        if (c == '"')
        {
            if (!ReadQuoted(cell, error))
                return Result::Fault;
            c = next();
            while (isBlank(c))
                c = next();
            if (c >= 0 && c != m_cDelimiter && c != '\n')
                return Refused(error, Format(kAfterQuote, m_nLine));
        }
        else
        {
            for (; c >= 0 && c != m_cDelimiter && c != '\n'; c = next())
            {
                if (c == '"')
                    return Refused(error, Format(kStrayQuote, m_nLine));
                if (++m_nRecordBytes > kMaxRecordBytes)
                    return Refused(error, Format(kRecordTooLong, start));
                cell += static_cast<char>(c);
            }
        }
        // Without this test a cell cut off by a text fault would pass for the last cell of the
        // file.
        if (c < 0 && !m_strTextFault.empty())
            return Refused(error, m_strTextFault);
        if (c != m_cDelimiter)
            return Result::Row;
    }
}

bool CMemberCsvReader::ReadHeader(std::string& error)
{
    if (Peek() < 0)
        return Fault(error, m_strTextFault.empty() ? kEmpty : m_strTextFault);
    // The mark must go before the first cell is read, or a first column "email" would not match
    // its name. A file with nothing else then gives Result::End below.
    if (std::string_view(m_strBuffer).substr(m_nPos, kByteOrderMark.size()) == kByteOrderMark)
        m_nPos += kByteOrderMark.size();
    m_cDelimiter = FindDelimiter();
    std::vector<std::string> names;
    switch (ReadRecord(names, error))
    {
    case Result::Fault:
        return false;
    case Result::End:
        return Fault(error, kEmpty);
    case Result::Row:
        break;
    }
    m_nColumns = names.size();
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        const std::string_view written = base::Trim(names[i]);
        std::string name = base::LowerAscii(written);
        if (name.rfind(kColumnPrefix, 0) == 0)
            name.erase(0, kColumnPrefix.size());
        // "VESK_EMAIL" and "email" both arrive here as "email", so a header with both is refused
        // below as a repeat.
        int* column = name == "email"    ? &m_nEmail
                      : name == "name"   ? &m_nName
                      : name == "status" ? &m_nStatus
                      : name == "date"   ? &m_nDate
                      : name == "rcvd"   ? &m_nReceived
                                         : nullptr;
        if (column == nullptr)
        {
            const std::string shown =
                written.empty() ? Format(kUnnamedColumn, i + 1) : std::string(written);
            if (std::find(m_ignored.begin(), m_ignored.end(), shown) == m_ignored.end())
                m_ignored.push_back(shown);
            continue;
        }
        if (*column >= 0)
            return Fault(error, Format(kNamedTwice, name.c_str()));
        *column = static_cast<int>(i);
    }
    if (m_nEmail < 0)
        return Fault(error, kNoEmail);
    return true;
}

CMemberCsvReader::Result CMemberCsvReader::Next(MemberCsvRow& row, std::string& error)
{
    while (true)
    {
        const std::size_t line = m_nLine;
        const Result result = ReadRecord(m_cells, error);
        // On End or Fault the caller's row keeps the previous record's values; CMemberImport::Run
        // relies on that for its last line number.
        if (result != Result::Row)
            return result;
        // A line of delimiters alone, such as ",,", is skipped too, before its cells are counted.
        if (std::all_of(m_cells.begin(), m_cells.end(),
                        [](const std::string& cell) { return base::Trim(cell).empty(); }))
            continue; // a blank line
        const auto cell = [this](int column)
        {
            // A column the header lacks, or a row too short to reach it, gives an empty text; only
            // surplus cells are flagged.
            if (column < 0 || static_cast<std::size_t>(column) >= m_cells.size())
                return std::string();
            return std::string(WithoutFormulaMark(base::Trim(m_cells[column])));
        };
        row.line = line;
        row.email = cell(m_nEmail);
        row.name = cell(m_nName);
        row.status = cell(m_nStatus);
        row.date = cell(m_nDate);
        row.received = cell(m_nReceived);
        row.tooManyCells = m_cells.size() > m_nColumns;
        return Result::Row;
    }
}

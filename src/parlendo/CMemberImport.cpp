/*
 * Merges the file's rows into the member table. Run loads the table's members into m_members,
 * opens the transaction unless it is a dry run, and passes each row from the reader through Take,
 * which refuses it, matches it to a known member or adds a new one. A refused row is reported and
 * counted and the run goes on; once the transaction is open, a failure of the file or the table
 * ends it with a rollback. The reader's header must have been read before. Index and counts are
 * not cleared, so one object serves one Run.
 */
#include "parlendo/CMemberImport.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "base/TextPieces.h"
#include "mime/AddressConversion.h"

#include "parlendo/MemberAddress.h"

namespace
{

// The table's text columns hold 255 characters (VARCHAR(255); the send run reads no more).
constexpr std::size_t kMaxTextChars = 255;

constexpr const char* kTooManyCells =
    "more cells than the first line names columns (quote a cell that holds the delimiter)";
constexpr const char* kAlreadyInLine = "the same member as line ";
constexpr const char* kBadNumber = " must be a whole number, 0 or more: ";
constexpr const char* kTooLongText = " is longer than 255 characters";
constexpr const char* kNotInCharset = " has a character that the list's CHARSET cannot hold: ";
constexpr const char* kTableRefused = "the member table refused the rows up to line ";
constexpr const char* kNameRefused = "the member table refused the name of line ";

bool IsContinuationByte(char c)
{
    // In the two bytes of "é", 0xC3 0xA9, only 0xA9 matches, so CharacterCount gives 1.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t CharacterCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8)
        count += IsContinuationByte(c) ? 0 : 1;
    return count;
}

// A name is one line of text: line breaks (which a quoted cell may hold) and other control
// characters become blanks, as the header block would show them.
std::string OneLine(std::string_view text)
{
    std::string line(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return std::string(base::Trim(line));
}

// Takes digits only, so a sign, a blank or a decimal point fails, and an empty cell is 0. The
// limit is tested after each digit, which keeps the 64-bit sum from overflowing however long the
// text is: 2147483647 passes, 2147483648 fails.
bool ParseCount(const std::string& text, std::int32_t& value)
{
    if (text.empty())
    {
        value = 0;
        return true;
    }
    std::int64_t number = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
        if (number > std::numeric_limits<std::int32_t>::max())
            return false;
    }
    value = static_cast<std::int32_t>(number);
    return true;
}

} // namespace

CMemberImport::CMemberImport(CMemberTable& table, CIconvConversion& toList, std::string today,
                             std::function<void(const std::string&)> refuse)
    : m_table(table), m_toList(toList), m_strToday(std::move(today)), m_refuse(std::move(refuse)),
      m_strNotInCharset(kNotInCharset + toList.Target())
{
}

bool CMemberImport::LoadTable(std::string& error)
{
    return m_table.ReadRows(
        std::nullopt, false,
        [this](const CMemberTable::Row& row)
        {
            // When two table rows share a key, the first one's address and name hash stay. `line`
            // stays 0, which marks a member the file has not named yet.
            const std::string key = MemberKey(row.email);
            if (m_members.Find(key) == nullptr)
                m_members.Add(key, row.email).nameHash = CMemberIndex::NameHash(row.name);
            return true;
        },
        error);
}

CMemberImport::Step CMemberImport::Refuse(const MemberCsvRow& row, const std::string& reason)
{
    ++m_counts.refused;
    const std::string address = row.email.empty() ? "" : PrintableAddress(row.email) + ": ";
    m_refuse("line " + std::to_string(row.line) + ": " + address + reason);
    return Step::Refused;
}

// A text of the file as the list stores it: one line, in its CHARSET.
bool CMemberImport::ListText(const std::string& text, std::string& converted)
{
    return m_toList.Convert(OneLine(text), converted);
}

CMemberImport::Step CMemberImport::Take(const MemberCsvRow& row, bool dryRun, std::string& error)
{
    // 1. The row's shape and its address, by the rules send sends by.
    if (row.tooManyCells)
        return Refuse(row, kTooManyCells);
    std::string key;
    std::string reason;
    if (!CheckMemberAddress(row.email, key, reason))
        return Refuse(row, reason);
    // 2. One member once: the first row naming it is taken.
    CMemberIndex::Member* known = m_members.Find(key);
    if (known != nullptr && known->line > 0)
        return Refuse(row, kAlreadyInLine + std::to_string(known->line));
    // 3. The other cells.
    MemberRow member;
    // The inner parentheses make a std::string first; "status" + kBadNumber would add two pointers
    // and not compile.
    if (!ParseCount(row.status, member.status))
        return Refuse(row, "status" + (kBadNumber + row.status));
    if (!ParseCount(row.received, member.received))
        return Refuse(row, "rcvd" + (kBadNumber + row.received));
    // Counted in characters, not bytes: 200 two-byte letters are 400 bytes and still fit.
    if (CharacterCount(row.name) > kMaxTextChars)
        return Refuse(row, std::string("the name") + kTooLongText);
    if (!ListText(row.name, member.name))
        return Refuse(row, "the name" + m_strNotInCharset);
    if (CharacterCount(row.date) > kMaxTextChars)
        return Refuse(row, std::string("the date") + kTooLongText);
    if (!ListText(row.date.empty() ? m_strToday : row.date, member.date))
        return Refuse(row, "the date" + m_strNotInCharset);

    // 4. A member of the table keeps its status; the name is the file's when it has one.
    if (known != nullptr)
    {
        known->line = row.line;
        const std::uint64_t nameHash = CMemberIndex::NameHash(member.name);
        // An empty name cell never wipes the name in the table.
        if (member.name.empty() || nameHash == known->nameHash)
        {
            ++m_counts.unchanged;
            return Step::Taken;
        }
        // Uses the address as the table holds it, which the file may write differently. `stored`
        // is empty only for members the file added, and a repeat of those was refused in step 2.
        if (!dryRun && !m_table.UpdateName(std::string(known->stored), member.name, error))
        {
            error = kNameRefused + std::to_string(row.line) + ": " + error;
            return Step::Failed;
        }
        known->nameHash = nameHash;
        ++m_counts.updated;
        return Step::Taken;
    }

    // 5. A new member.
    m_members.Add(key, {}).line = row.line;
    member.email = row.email;
    // m_pInserter is null in a dry run, so dryRun must be tested first.
    if (!dryRun && !m_pInserter->Add(std::move(member), error))
    {
        error = kTableRefused + std::to_string(row.line) + ": " + error;
        return Step::Failed;
    }
    ++m_counts.added;
    return Step::Taken;
}

CMemberImport::Outcome CMemberImport::Run(CMemberCsvReader& reader, bool dryRun, std::string& error)
{
    platform::COdbcDatabase& database = m_table.Database();
    if (!LoadTable(error))
        return Outcome::DataSourceFailed;
    if (!dryRun)
    {
        if (!database.BeginTransaction())
        {
            error = database.LastError();
            return Outcome::DataSourceFailed;
        }
        m_pInserter = std::make_unique<CMemberInserter>(database, m_table.QuotedName());
    }
    const auto failed = [&](Outcome outcome)
    {
        if (!dryRun)
            database.Rollback();
        return outcome;
    };

    MemberCsvRow row;
    while (true)
    {
        switch (reader.Next(row, error))
        {
        case CMemberCsvReader::Result::Fault:
            return failed(Outcome::FileRefused);
        case CMemberCsvReader::Result::Row:
            if (Take(row, dryRun, error) == Step::Failed)
                return failed(Outcome::DataSourceFailed);
            // Goes on with the while loop, while the break of End leaves only the switch and
            // reaches the break behind it.
            continue;
        case CMemberCsvReader::Result::End:
            break;
        }
        break;
    }
    if (dryRun)
        return Outcome::Done;
    if (!m_pInserter->Flush(error))
    {
        // Next left `row` alone at the end, so this is the line of the last record it filled.
        error = kTableRefused + std::to_string(row.line) + ": " + error;
        return failed(Outcome::DataSourceFailed);
    }
    if (!database.Commit())
    {
        // Read before failed() runs, as the rollback is a further call on the same database.
        error = database.LastError();
        return failed(Outcome::DataSourceFailed);
    }
    return Outcome::Done;
}

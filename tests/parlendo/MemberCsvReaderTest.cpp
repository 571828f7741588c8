/*
 * Reads member lists in CSV form through CMemberCsvReader and checks the rows, the columns passed
 * over and the reason given when a file is refused. ReadAll drives the reader as its order of
 * calls requires: the header first, then Next until it reports the end or a fault. Tables of small
 * texts cover the accepted forms and the refusals. A large generated text then checks that reading
 * in pieces changes neither the rows nor the line numbers.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "parlendo/CMemberCsvReader.h"

namespace
{

// What a whole pass over one text gave. After a fault, rows still holds those read before it, so
// fault has to be looked at first.
struct Read
{
    std::vector<MemberCsvRow> rows;
    std::vector<std::string> ignored;
    std::string fault; // empty when the whole file was read
};

// Runs the reader over a text in memory until it ends or is refused.
Read ReadAll(const std::string& text)
{
    std::istringstream input(text);
    CMemberCsvReader reader(input);
    Read read;
    // Without a usable header the columns are unknown, so no row is asked for and only the reason
    // is returned.
    if (!reader.ReadHeader(read.fault))
        return read;
    // Taken after the header, since its names decide which columns are passed over.
    read.ignored = reader.IgnoredColumns();
    MemberCsvRow row;
    while (true)
    {
        switch (reader.Next(row, read.fault))
        {
        case CMemberCsvReader::Result::Row:
            // Stores a copy, because the same row object is handed to the next call.
            read.rows.push_back(row);
            continue;
        case CMemberCsvReader::Result::End:
            // Makes an empty fault mean that the end was reached, whatever the last call left in
            // the string.
            read.fault.clear();
            return read;
        case CMemberCsvReader::Result::Fault:
            return read;
        }
    }
}

// One expected row: its line, address, name and status as written.
struct Expected
{
    std::size_t line;
    std::string email;
    std::string name;
    std::string status = "";
    bool tooManyCells = false;
};

} // namespace

TEST(MemberCsvReader, ReadsTheFilesPeopleExport)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<Expected> rows;
        // Names as the header writes them, or the position for a column with no name.
        // "Email,Phone,name,,Phone" gives Phone once and "(column 4)".
        std::vector<std::string> ignored = {};
    };
    const Case cases[] = {
        {"name before email, CR LF",
         "name,email\r\nAnn,ann@example.org\r\nBob,bob@example.org\r\n",
         {{2, "ann@example.org", "Ann"}, {3, "bob@example.org", "Bob"}}},
        {"letter case, the VESK_ prefix, ';' and blanks around cells",
         "EMAIL; Vesk_Name ;STATUS\n ann@example.org ; Ann Lee ;1\n",
         {{2, "ann@example.org", "Ann Lee", "1"}}},
        {"byte-order mark and tabs",
         "\xEF\xBB\xBF"
         "email\tname\nann@example.org\tAnn\n",
         {{2, "ann@example.org", "Ann"}}},
        {"quoted delimiter, line breaks and doubled quotes",
         "email,name\n\"ann@example.org\",\"Lee, Ann\"\nbob@example.org,\"Bob\r\nSmith\"\n"
         "cat@example.org,\"Cat \"\"the\"\" Great\"\n",
         {{2, "ann@example.org", "Lee, Ann"},
          {3, "bob@example.org", "Bob\r\nSmith"},
          {5, "cat@example.org", "Cat \"the\" Great"}}},
        {"blank lines skipped, no line end at the end",
         "email\n\nann@example.org\n\r\n,,\nbob@example.org",
         {{3, "ann@example.org", ""}, {6, "bob@example.org", ""}}},
        {"columns not read, named once each",
         "Email,Phone,name,,Phone\nann@example.org,1,Ann,x,2\n",
         {{2, "ann@example.org", "Ann"}},
         {"Phone", "(column 4)"}},
        {"fewer cells than columns, and more",
         "email,name,status\nann@example.org\nbob@example.org,Smith, Bob,0\n",
         {{2, "ann@example.org", ""}, {3, "bob@example.org", "Smith", " Bob", true}}},
        {"a spreadsheet's formula mark is dropped, an apostrophe in a name kept",
         "email,name\nann@example.org,'=1+1\nbob@example.org,O'Brien\n",
         {{2, "ann@example.org", "=1+1"}, {3, "bob@example.org", "O'Brien"}}},
        {"UTF-8 names",
         "email,name\nzoe@example.org,Zo\xC3\xAB \xE2\x82\xAC\n",
         {{2, "zoe@example.org", "Zo\xC3\xAB \xE2\x82\xAC"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Read read = ReadAll(c.text);
        EXPECT_EQ(read.fault, "");
        EXPECT_EQ(read.ignored, c.ignored);
        ASSERT_EQ(read.rows.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i)
        {
            EXPECT_EQ(read.rows[i].line, c.rows[i].line) << i;
            EXPECT_EQ(read.rows[i].email, c.rows[i].email) << i;
            EXPECT_EQ(read.rows[i].name, c.rows[i].name) << i;
            // With too many cells it is unclear which belongs where: "Smith, Bob,0" under name and
            // status splits into three. The row must then carry the flag, and its status is not
            // compared.
            if (c.rows[i].tooManyCells)
                EXPECT_TRUE(read.rows[i].tooManyCells) << i;
            else
                EXPECT_EQ(read.rows[i].status, c.rows[i].status) << i;
        }
    }
}

// A file that cannot be read as members is refused as a whole, and the reason names the line
// to look at.
TEST(MemberCsvReader, RefusesAFileNamingTheLine)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* fault; // the start of the reason
    };
    const Case cases[] = {
        {"empty", "", "the file is empty"},
        {"a byte-order mark alone", "\xEF\xBB\xBF", "the file is empty"},
        {"a header without email", "name,status\nAnn,0\n", "the first line names no email column"},
        {"no header: the first row is taken for one", "ann@example.org,Ann\n",
         "the first line names no email column"},
        {"a column named twice", "email,name,VESK_EMAIL\n",
         "the first line names the column email twice"},
        {"a quote inside an unquoted cell", "email,name\nann@example.org,Ann \"Cat\" Lee\n",
         "line 2: a quote inside a cell"},
        {"text after a closing quote", "email,name\nann@example.org,\"Ann\" Lee\n",
         "line 2: text after the closing quote"},
        {"a quote that never closes", "email,name\nann@example.org,Ann\nbob@example.org,\"Bob\n\n",
         "line 3: a quoted cell that starts here never ends"},
        {"Latin-1 text", "email,name\nann@example.org,Ann\nbob@example.org,Andr\xE9\n",
         "line 3: not UTF-8 text (byte 0xE9)"},
        {"a bad byte in the header",
         "em\xFF"
         "ail\n",
         "line 1: not UTF-8 text"},
        {"a bad byte in a quoted cell's second line",
         "email,name\nann@example.org,\"Ann\nLee \xC3\"\n", "line 3: not UTF-8 text"},
        {"a UTF-8 sequence cut short at the end", "email,name\nann@example.org,Zo\xC3",
         "line 2: not UTF-8 text"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Read read = ReadAll(c.text);
        // Compares the start only, so the reason may go on with details.
        EXPECT_EQ(read.fault.rfind(c.fault, 0), 0u) << read.fault;
    }
}

// The file streams in pieces: lines, UTF-8 sequences and quoted cells that straddle the pieces
// read the same, and a bad byte far down is named by its own line.
TEST(MemberCsvReader, ReadsALargeFileInPieces)
{
    constexpr int kRows = 20000; // about 900 KB: many of the reader's pieces
    std::string text = "email,name\r\n";
    for (int i = 1; i <= kRows; ++i)
        text += "member" + std::to_string(i) + "@example.org,\"Zo\xC3\xAB\r\nNo. " +
                std::to_string(i) + "\"\r\n";
    const Read read = ReadAll(text);
    EXPECT_EQ(read.fault, "");
    ASSERT_EQ(read.rows.size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(read.rows.back().line, static_cast<std::size_t>(2 * kRows));
    EXPECT_EQ(read.rows.back().name, "Zo\xC3\xAB\r\nNo. " + std::to_string(kRows));

    // The "\xC3\xAB" of record 15000 is on line 2 * 15000 of the file.
    const std::string marker = "member15000@example.org,\"Zo\xC3\xAB";
    const std::size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Overwrites the marker's last byte, 0xAB, leaving 0xC3 without the byte that must follow it.
    // The text keeps its length, so everything before and after stays in the same place, and the
    // reason names the 0xC3 that began the broken sequence.
    text[at + marker.size() - 1] = 'x';
    EXPECT_EQ(ReadAll(text).fault.rfind("line 30000: not UTF-8 text (byte 0xC3)", 0), 0u);
}

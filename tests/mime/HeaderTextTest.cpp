/*
 * Checks the text functions below the header block: SplitAtBlanks cuts a value into pieces,
 * FoldPieces joins such pieces into lines within a limit, and QuoteDisplayName and IsAtomPhrase
 * deal with how a display name is written.
 */
#include <gtest/gtest.h>

#include "mime/HeaderText.h"

namespace
{

TEST(HeaderText, SplitAtBlanksKeepsWhiteSpaceWithTheWordAfterIt)
{
    const struct
    {
        std::string text;
        HeaderPieces pieces;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one two  three", {"one", " two", "  three"}},
        {"  lead", {"  lead"}},
        {"trail  ", {"trail  "}},
        {"a \tb c ", {"a", " \tb", " c "}},
        {"   ", {"   "}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitAtBlanks(c.text), c.pieces) << c.text;
}

// A piece goes on a new line when it would pass the limit. With limit 11, "S: aaaa bb" has 10
// characters and " cc" would make 13, so it is folded.
TEST(HeaderText, FoldPiecesBeforeWhatWouldPassTheLimit)
{
    const struct
    {
        HeaderPieces pieces;
        std::size_t limit;
        std::string line;
    } cases[] = {
        {{"Subject: "}, 78, "Subject: "},
        {{"S: ", "aaaa", " bbbb", " cccc"}, 9, "S: aaaa\r\n bbbb\r\n cccc"},
        {{"S: ", "aaaa", " bb", " cc"}, 11, "S: aaaa bb\r\n cc"},
        // The first value piece stays on the opening line however long it is.
        {{"S: ", "aaaaaaaaaaaa", " b"}, 10, "S: aaaaaaaaaaaa\r\n b"},
        // A piece without white space in front gets a blank of its own when folded.
        {{"To: ", "<a@x>,", "<b@x>"}, 12, "To: <a@x>,\r\n <b@x>"},
        {{"To: ", "<a@x>,", "<b@x>"}, 78, "To: <a@x>,<b@x>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoldPieces(c.pieces, c.limit), c.line);
}

TEST(HeaderText, QuotingAndAtoms)
{
    EXPECT_EQ(QuoteDisplayName(""), "\"\"");
    EXPECT_EQ(QuoteDisplayName("a\"b\\c"), "\"a\\\"b\\\\c\"");
    for (const char* atoms : {"Carl C", "O'Brien", "a+b=c", "x"})
        EXPECT_TRUE(IsAtomPhrase(atoms)) << atoms;
    // A phrase of atoms needs single blanks between words; dots, tabs and "=?" rule it out.
    for (const char* other : {"", " a", "a ", "a  b", "a,b", "a.b", "a\"b", "=?x", "a\tb"})
        EXPECT_FALSE(IsAtomPhrase(other)) << other;
}

} // namespace

#include <gtest/gtest.h>

#include <string>

#include "base/CsvText.h"

// Every value reads back through WithoutFormulaMark as it was written by CsvField, the marked
// ones included; a cell that merely starts with an apostrophe keeps it.
TEST(CsvText, FormulaMarkRoundTrips)
{
    struct Case
    {
        std::string value;
        std::string cell;
    };
    const Case cases[] = {
        {"Ann", "\"Ann\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=1+1", "\"'=1+1\""},
        {"-5", "\"'-5\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"'quoted", "\"'quoted\""},
        {"O'Brien", "\"O'Brien\""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CsvField(c.value), c.cell) << c.value;
        const std::string inner = c.cell.substr(1, c.cell.size() - 2);
        std::string unquoted;
        for (std::size_t i = 0; i < inner.size(); ++i)
            unquoted += inner[i] == '"' ? inner[i++] : inner[i];
        EXPECT_EQ(std::string(WithoutFormulaMark(unquoted)), c.value) << c.value;
    }
}

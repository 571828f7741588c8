#include "base/CsvText.h"

namespace
{

// The first characters that make a spreadsheet read a cell as a formula or a command.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";
constexpr char kFormulaMark = '\'';

bool StartsFormula(std::string_view value)
{
    return !value.empty() && kFormulaStarts.find(value.front()) != std::string_view::npos;
}

} // namespace

std::string CsvField(std::string_view value)
{
    std::string field = "\"";
    if (StartsFormula(value))
        field += kFormulaMark;
    for (const char c : value)
        field += c == '"' ? std::string("\"\"") : std::string(1, c);
    return field + "\"";
}

std::string_view WithoutFormulaMark(std::string_view value)
{
    if (value.size() >= 2 && value.front() == kFormulaMark && StartsFormula(value.substr(1)))
        return value.substr(1);
    return value;
}

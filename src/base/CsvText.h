#pragma once

#include <string>
#include <string_view>

// CSV cells for the files people open in a spreadsheet (RFC 4180).

// The value as one quoted cell: quotes around it, a quote inside doubled. A value that a
// spreadsheet would take for a formula (OWASP "CSV injection": names come from sign-up forms,
// replies from servers) gets an apostrophe in front, which shows it as text.
std::string CsvField(std::string_view value);

// A cell's value without the apostrophe that CsvField puts in front of a would-be formula, so
// that a file written with CsvField reads back as the values it was written from. Any other
// value comes back as it is.
std::string_view WithoutFormulaMark(std::string_view value);

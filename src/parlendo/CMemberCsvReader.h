#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

// The cells of one member record of a CSV file, by the columns its header names.
struct MemberCsvRow
{
    std::size_t line = 0; // the line the record starts in (a quoted cell may span lines)
    std::string email;
    std::string name;
    std::string status; // as written; empty when the file has no such column or cell
    std::string date;
    std::string received;
    bool tooManyCells = false; // more cells than the header names: a delimiter left unquoted?
};

// Reads a CSV file of members (RFC 4180) as it streams in, one record at a time:
// - the first line is a header that names the columns in any order and letter case, each with
//   or without a "VESK_" prefix: "email" is required, "name", "status", "date" and "rcvd" are
//   taken, others are ignored;
// - the delimiter is ",", ";" or a tab, whichever the header line holds most of outside quotes;
// - a cell in double quotes may hold the delimiter, line breaks and doubled quotes; a quote in
//   a cell that does not start with one, or text after a closing quote, refuses the file;
// - lines end in CR LF or LF; the text is UTF-8, with or without a byte-order mark, and a byte
//   that is not refuses the file naming its line;
// - blanks around a cell are not part of it, and an apostrophe that a spreadsheet export puts
//   in front of a would-be formula is dropped (base/CsvText); blank lines are skipped.
class CMemberCsvReader
{
public:
    enum class Result
    {
        Row,
        End,
        Fault // the file is refused; the reason names the line
    };

    explicit CMemberCsvReader(std::istream& input) : m_input(input) {}
    CMemberCsvReader(const CMemberCsvReader&) = delete;
    CMemberCsvReader& operator=(const CMemberCsvReader&) = delete;

    // Reads the header. False with the reason when the file is refused (no email column, a
    // column named twice, an empty file, or a fault of the text itself).
    bool ReadHeader(std::string& error);

    // The next record. Row fills `row`; Fault gives the reason in `error`.
    Result Next(MemberCsvRow& row, std::string& error);

    char Delimiter() const { return m_cDelimiter; }
    // The header's names of the columns that are not read, in their order, each once.
    const std::vector<std::string>& IgnoredColumns() const { return m_ignored; }
    bool HasNameColumn() const { return m_nName >= 0; }
    bool HasStatusColumn() const { return m_nStatus >= 0; }
    bool HasDateColumn() const { return m_nDate >= 0; }
    bool HasReceivedColumn() const { return m_nReceived >= 0; }

private:
    // The next byte (0..255), or -1 at the end of the file or at a fault of the text.
    int Get();
    int Peek();
    bool Fill();
    bool CheckText(std::size_t end);
    Result ReadRecord(std::vector<std::string>& cells, std::string& error);
    bool ReadQuoted(std::string& cell, std::string& error);
    char FindDelimiter() const;
    static bool Fault(std::string& error, const std::string& reason);
    static Result Refused(std::string& error, const std::string& reason);

    std::istream& m_input;
    std::string m_strBuffer;        // bytes read and not parsed yet, from m_nPos on
    std::size_t m_nPos = 0;         // the next byte to parse
    std::size_t m_nChecked = 0;     // the buffer is checked as UTF-8 up to here
    std::size_t m_nCheckedLine = 1; // the line the byte at m_nChecked is in
    bool m_bInputEnd = false;
    std::string m_strTextFault; // why the text is refused, once a check failed
    std::size_t m_nLine = 1;    // the line of the next byte to parse
    std::size_t m_nRecordBytes = 0;

    char m_cDelimiter = ',';
    std::size_t m_nColumns = 0;
    int m_nEmail = -1; // each column's index, or -1 when the header does not name it
    int m_nName = -1;
    int m_nStatus = -1;
    int m_nDate = -1;
    int m_nReceived = -1;
    std::vector<std::string> m_ignored;
    std::vector<std::string> m_cells; // the record being read
};

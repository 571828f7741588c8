#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// A header line should hold at most 78 characters and must not hold more than 998 (RFC 5322
// section 2.1.1); a line that holds encoded words at most 76 (RFC 2047 section 2).
inline constexpr std::size_t kFoldLineLength = 78;
inline constexpr std::size_t kFoldEncodedLineLength = 76;

// The value with every CR and LF turned into a blank, so that no value written into a header
// line can end that line and start another.
std::string OneLine(const std::string& value);

// The pieces joined into one text.
std::string Concat(std::initializer_list<std::string_view> pieces);

// A header line as the pieces it may be folded between (RFC 5322 section 2.2.3). The first piece
// opens the line ("Subject: ", say). A piece that begins with a blank or a tab is folded by a
// CR LF in front of that white space; any other piece gets CR LF and a blank in front of it, so
// it may only follow a place where white space is allowed (after the "," of an address list).
using HeaderPieces = std::vector<std::string>;

// The text cut in front of every run of blanks and tabs that follows other characters and is
// followed by others, so that every piece after the first begins with white space and holds more
// than white space. Empty text gives no piece.
HeaderPieces SplitAtBlanks(std::string_view text);

// The pieces as one header line without its final CR LF, folded before a piece that would take
// the line beyond `limit` characters. The first piece after the opening one always stays on the
// opening line, and a piece longer than the limit stands on a line of its own.
std::string FoldPieces(const HeaderPieces& pieces, std::size_t limit = kFoldLineLength);

// The name as an RFC 5322 quoted string (section 3.2.4): in double quotes, with every '"' and
// '\' preceded by a backslash.
std::string QuoteDisplayName(std::string_view name);

// True when the name can stand as a phrase of atoms without quotes (RFC 5322 section 3.2.3):
// only atom characters and single blanks between them, and nothing that reads as the start of
// an encoded word ("=?").
bool IsAtomPhrase(std::string_view name);

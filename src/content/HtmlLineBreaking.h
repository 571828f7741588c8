#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The HTML body as lines of at most `limit` bytes that the message file's reader (which trims
// every line and joins the lines with LF) gives back as a page that shows what `html` shows.
// `html` has LF line ends; it is UTF-8 or in a charset that keeps ASCII where it is.
//
// - A line is broken only where HTML lets a line end change nothing: at blanks of text and
//   between the attributes of a tag (not in <pre>, <textarea>, attribute values, comments,
//   <script>), between the rules and declarations of a <style>, and, where a stretch offers
//   none of these, with an empty comment "<!--" line end "-->" in character data (between tags,
//   in a long line of <pre>, between characters of a text without blanks, never inside a
//   character, a character reference, a web address or a [NAME]/[EMAIL] placeholder).
// - Blanks that begin or end a line inside <pre>, <textarea> or an attribute value are written
//   as character references ("&#32;", "&#9;"), which the trim cannot take.
// - A line that would read as a marker of the message file has its "<" written as "&lt;".
// False, with the line named in `error` (after `source`), when a stretch longer than `limit`
// has no place to end a line (one attribute value longer than the limit), or when a marker
// line stands where no reference can be written (a comment, a script).
bool BreakHtmlLines(std::string_view html, std::size_t limit, const std::string& source,
                    std::vector<std::string>& lines, std::string& error);

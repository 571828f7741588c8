#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "content/MessageContent.h"

// The longest line written into a message file, its line end not counted: well under the 998
// bytes that the reader takes as one line (it reads 999 bytes, line end included), so that no
// line of a file written here ever comes near the cut.
inline constexpr std::size_t kMessageFileLineLimit = 900;

// What problems are said against: where each body came from (a file name).
struct MessageFileSources
{
    std::string text = "the text body";
    std::string html = "the HTML body";
};

// The text with every CR LF and every lone CR made a LF (a lone CR ends a line for the engine's
// message model as well).
std::string WithLfLineEnds(std::string_view text);

// The plain-text body as message-file lines. The reader trims every line, and a text has no
// way around it, so what the file cannot carry is said, line by line, in `warnings` (the line
// is written as the reader will give it back):
// - blanks that begin a line (indentation) and blanks that end one are lost;
// - a line longer than `limit` is broken at blanks into lines of at most `limit` bytes.
// Refused (false, the line named in `error`): a line longer than `limit` with a stretch of
// more than `limit` bytes without a blank, and a line that reads as a marker of the file (it
// would end the body there).
bool PrepareTextLines(std::string_view text, std::size_t limit, const std::string& source,
                      std::vector<std::string>& lines, std::vector<std::string>& warnings,
                      std::string& error);

// The whole message file "<JOBID>.vmsg" (CR LF line ends) that the engine reads back as
// `content`: subject, list name, the text body (PrepareTextLines), the HTML body
// (BreakHtmlLines), the attachments and the inline parts, every line at most
// kMessageFileLineLimit bytes. `listId` goes on the first info line, as the manager writes it.
// The texts are in the list's charset (UTF-8, or a single-byte charset that keeps ASCII);
// [NAME] and [EMAIL] are left for the engine. False, with the reason in `error`, when the
// subject is empty or not one line, when there is no body, when a body is refused, or when a
// path, content ID or content type is empty, begins or ends with a blank, or is too long for
// one line. The file is read back with the engine's reader before it is answered.
bool WriteMessageFile(const MessageContent& content, const std::string& listId,
                      const MessageFileSources& sources, std::string& file,
                      std::vector<std::string>& warnings, std::string& error);

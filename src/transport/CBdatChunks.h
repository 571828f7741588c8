#pragma once

// The message text as BDAT carries it, as it is (RFC 3030 section 2): the rendered pieces
// without the dot that transparency put in front of each line beginning with one (RFC 5321
// section 4.5.2), its last line ended with CR LF as the end-of-data mark would end it. The
// text is handed to the sink in chunks of kChunkBytes as it grows, a large piece cut into as
// many as it fills, so no more than one chunk of it is ever held. Holds no socket.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class CBdatChunks
{
public:
    // Takes one full chunk (not the last one); false when it could not be written.
    using Sink = std::function<bool(std::string chunk)>;

    // The largest BDAT chunk: a larger message, or a larger piece of one (an attachment's body),
    // goes in several, so that the window never holds more than this of a message's text.
    static constexpr std::size_t kChunkBytes = 256 * 1024;

    explicit CBdatChunks(Sink full);

    // False when a full chunk could not be written.
    bool Add(const std::string& piece);
    // Ends the text's last line.
    void Finish();
    // The text held: the last chunk, once Finish ended it.
    std::string Take();

private:
    void AddSlice(std::string_view slice);

    Sink m_full;
    std::string m_text;
    bool m_bAtLineStart = true;
    bool m_bEndsWithLineEnd = false;
    char m_chLast = '\0';
};

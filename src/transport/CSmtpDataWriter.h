#pragma once

// The message text of DATA as it goes to the server (RFC 5321 section 4.1.1.4): the rendered
// pieces, whose lines beginning with "." already carry the extra dot of transparency (section
// 4.5.2, applied by the rendering), then the end-of-data mark. Small pieces are gathered into
// one write and large ones streamed as they come, so a message is never held whole in memory.
// Holds no socket: what is written goes to the sink.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class CSmtpDataWriter
{
public:
    // Writes text to the server; false when it could not.
    using Sink = std::function<bool(std::string_view text)>;

    // Message pieces up to this size are gathered before sending: four 4 KiB pages, enough for
    // a header block and a short body in one write.
    static constexpr std::size_t kCoalesceBytes = 16 * 1024;

    explicit CSmtpDataWriter(Sink sink);

    // A new message text: nothing is held back.
    void Start();
    // Takes the next piece; small ones are held back and written with the next ones.
    bool Add(std::string_view piece);
    // Holds the end-of-data mark, with `following` (the next envelope) behind it in the same
    // write; Flush writes it.
    void Mark(std::string_view following = {});
    // Writes what is held back.
    bool Flush();
    // Forgets what is held back: nothing more of a failed message reaches the server.
    void Discard() { m_strOutbox.clear(); }

private:
    Sink m_sink;
    std::string m_strOutbox;     // text not yet handed to the sink
    bool m_bAtLineStart = false; // the text taken so far ends with CR LF
};

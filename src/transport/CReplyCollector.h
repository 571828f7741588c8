#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// How far the bytes put into a reply collector have come.
enum class ReplyState
{
    NeedMore, // no reply yet: the data does not end with a line end, or the protocol waits on
    Complete, // the data ends a reply
    TooLong,  // more than kMaxReplyBytes were put without a reply
};

// Collects the bytes of one server reply as they arrive, in pieces of any size, and tells when
// they make a whole reply. It does no I/O: the reply reader of a connection puts what each
// receive brought, the tests and the fuzz targets put bytes of their choosing.
//
// CR LF ends a line (RFC 5321 section 2.3.8, RFC 1939 section 3); a bare LF is taken as one
// too, so a server that sends only LF is not left to the time-out after it has answered. A
// reply is data that ends with a line end and that the protocol's rule calls whole; its text
// carries CR LF between its lines whichever the server sent, and no final line end.
class CReplyCollector
{
public:
    // Replies beyond this size are refused: 1 MiB is far above any real SMTP or POP3 reply
    // (RFC 5321 section 4.5.3.1.5 allows 512 bytes per reply line).
    static constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

    // The protocol's judgement of data that ends with a line end (cut off, every line end as
    // CR LF): false keeps collecting. Empty: every such data is a whole reply.
    using Rule = std::function<bool(std::string_view)>;

    explicit CReplyCollector(Rule isComplete = {}) : m_isComplete(std::move(isComplete)) {}

    // Takes only the first whole reply from the bytes put and keeps what follows it (the next
    // replies of a command group, RFC 2920 section 3.2) for TakeRest. Without it every byte
    // put belongs to the one reply, as a lock-step conversation expects.
    void KeepRest() { m_bKeepRest = true; }

    // Adds received bytes. Once complete or too long, further bytes are not taken.
    ReplyState Put(std::string_view bytes);
    ReplyState State() const { return m_state; }
    // Bytes put so far, as received.
    std::size_t Size() const { return m_strData.size(); }
    const std::string& Data() const { return m_strData; }
    // The reply's text once complete; otherwise the bytes as received. Leaves it empty.
    std::string Take();
    // The bytes put after the first whole reply (KeepRest only). Leaves them empty.
    std::string TakeRest();

private:
    // Judges data that ends with a line end; when it is a whole reply, keeps its text.
    bool Judge(std::string_view data);
    ReplyState PutFirstReply(std::string_view bytes);

    Rule m_isComplete;
    bool m_bKeepRest = false;
    std::size_t m_nJudged = 0; // bytes of m_strData already judged not to end a reply
    std::string m_strRest;     // bytes after the first whole reply
    std::string m_strData;
    std::string m_strReply; // the complete reply's text
    ReplyState m_state = ReplyState::NeedMore;
};

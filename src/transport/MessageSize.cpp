#include "transport/MessageSize.h"

#include <string>

#include "mime/MessageWalk.h"

namespace
{

// Counts the octets of the pieces of one message as SIZE sees them.
class CSizeCount
{
public:
    void Add(const std::string& piece)
    {
        if (piece.empty())
            return;
        m_nTotal += piece.size();
        // Every line of the text that begins with "." went out with one more in front of it;
        // base64 and most other pieces hold no dot at all and cost one search.
        for (std::size_t dot = piece.find('.'); dot != std::string::npos;
             dot = piece.find('.', dot + 1))
        {
            if (dot == 0 ? m_bAtLineStart : piece[dot - 1] == '\n')
            {
                --m_nTotal;
                ++dot; // the dot after it is the line's own
            }
        }
        m_bEndsWithLineEnd =
            piece.size() >= 2 ? piece.ends_with("\r\n") : piece == "\n" && m_chLast == '\r';
        m_chLast = piece.back();
        m_bAtLineStart = m_chLast == '\n';
    }

    std::uint64_t Total() const
    {
        // A text that does not end its last line gets its line end with the end-of-data mark
        // (RFC 5321 section 4.1.1.4): that CR LF is the message's, the dot after it is not.
        return m_bEndsWithLineEnd ? m_nTotal : m_nTotal + 2;
    }

private:
    std::uint64_t m_nTotal = 0;
    bool m_bAtLineStart = true;
    bool m_bEndsWithLineEnd = false;
    char m_chLast = '\0';
};

} // namespace

bool MessageSize(const CMailMessage& message, std::uint64_t& octets)
{
    CSizeCount count;
    const bool walked = WalkMessage(message,
                                    [&count](const std::string& piece)
                                    {
                                        count.Add(piece);
                                        return true;
                                    });
    octets = walked ? count.Total() : 0;
    return walked;
}

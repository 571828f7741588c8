#include "transport/MessageSize.h"

#include <string>

#include "mime/MessageWalk.h"

bool MessageSize(const CMailMessage& message, std::uint64_t& octets)
{
    std::uint64_t total = 0;
    bool atLineStart = true;
    const bool walked = WalkMessage(message,
                                    [&total, &atLineStart](const std::string& piece)
                                    {
                                        total += piece.size();
                                        // Every line of the text that begins with "." went out with
                                        // one more in front of it; base64 and most other pieces
                                        // hold no dot at all and cost one search.
                                        std::size_t dot = piece.find('.');
                                        while (dot != std::string::npos)
                                        {
                                            if (dot == 0 ? atLineStart : piece[dot - 1] == '\n')
                                            {
                                                --total;
                                                ++dot; // the dot after it is the line's own
                                            }
                                            dot = piece.find('.', dot + 1);
                                        }
                                        if (!piece.empty())
                                            atLineStart = piece.back() == '\n';
                                        return true;
                                    });
    octets = walked ? total : 0;
    return walked;
}

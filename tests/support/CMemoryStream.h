#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/IByteStream.h"

namespace testsupport
{

// An in-memory byte stream for transcript tests without sockets: it serves the server's side
// in the pieces given (one receive never crosses a piece, so a reply split across writes stays
// split), records everything the client sends, and can fail the n-th operation. A piece
// arrives when the client waits for it: a look without waiting (a zero-time readability test)
// finds only the rest of a piece a receive began, a piece served as already waiting, or the
// end of the stream. Copies share
// one conversation, so a test keeps one copy and hands others to the session under test.
//
//     CMemoryStream server;
//     server.Serve("220 hi\r\n").Serve("250 ok\r\n");
//     smtp.SetConnector(server.Connector());
//     ... EXPECT_EQ(server.Written(), "HELO ...\r\n...");
class CMemoryStream final : public platform::IByteStream
{
public:
    CMemoryStream();

    // The next piece of the server's side.
    CMemoryStream& Serve(std::string piece);
    // The next piece, there already when the client looks without waiting for it.
    CMemoryStream& ServeWaiting(std::string piece);
    // Once every piece is served: false (default) the server closes the stream; true it stays
    // silent (every readability wait takes its time and finds nothing).
    CMemoryStream& StaySilent(bool silent = true);
    // Operation number n (1: the first send, receive or wait) fails with the given cause.
    CMemoryStream& FailOperation(int n, platform::SocketStop why = platform::SocketStop::Closed);
    // Each send takes at most this many bytes (0: all).
    CMemoryStream& LimitSends(std::size_t bytes);

    // A connector for the sessions: each call opens a new view of this conversation; after
    // `connections` calls it makes no more (a refused connection).
    std::function<std::unique_ptr<platform::IByteStream>()> Connector(int connections = 1) const;

    // Everything the client sent, in order.
    std::string Written() const;
    // Everything the client sent, one entry per send call (a group of pipelined commands that
    // went out in one write is one entry).
    std::vector<std::string> Writes() const;
    // The client's lines, CR LF cut (an unterminated rest last).
    std::vector<std::string> Lines() const;
    int Operations() const;
    bool WasClosed() const;

    long SendSome(const char* data, std::size_t length) override;
    int WaitWritable(unsigned timeoutMs) override;
    long ReceiveSome(char* buffer, std::size_t size) override;
    int WaitReadable(unsigned timeoutMs) override;
    platform::SocketStop LastStop() const override;
    void Close() override;

private:
    struct Conversation;
    // True when this operation is the one to fail.
    bool Fails();

    std::shared_ptr<Conversation> m_pConversation;
};

} // namespace testsupport

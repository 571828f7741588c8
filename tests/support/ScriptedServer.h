#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{

// A loopback TCP server that plays a script against one client connection (or several, with
// Accept): it expects the client's lines, replies (one write per Reply, so a reply can be split
// across writes), pauses and hangs up, and records everything the client sent. It listens on
// 127.0.0.1 on a free port from construction on; Start runs the script on its own thread.
//
//     CScriptedServer server;
//     server.Reply("220 hi\r\n").Expect("HELO *").Reply("250 ok\r\n");
//     server.Start();
//     ... client talks to 127.0.0.1:server.Port() ...
//     EXPECT_TRUE(server.Finish()) << server.Failure();
class CScriptedServer
{
public:
    CScriptedServer();
    ~CScriptedServer();
    CScriptedServer(const CScriptedServer&) = delete;
    CScriptedServer& operator=(const CScriptedServer&) = delete;

    int Port() const { return m_nPort; }

    // Script steps, played in order.
    CScriptedServer& Reply(std::string text);
    // Reads one client line (CR LF cut) and compares it; a trailing '*' matches any rest.
    CScriptedServer& Expect(std::string line);
    // Reads message data up to and including the end-of-data line; see Data().
    CScriptedServer& ExpectData();
    CScriptedServer& Pause(std::chrono::milliseconds time);
    // Writes the text one byte at a time with the gap before each byte; a client that hangs up
    // ends it (and the script) quietly.
    CScriptedServer& Trickle(std::string text, std::chrono::milliseconds gap);
    // Closes the current connection.
    CScriptedServer& Hangup();
    // Waits for the next connection (the first is awaited without this step).
    CScriptedServer& Accept();

    // How long an Expect or Accept waits for the client.
    void SetStepTimeout(std::chrono::milliseconds time) { m_stepTimeout = time; }

    void Start();
    // Waits until the client closed (or the wait ran out), stops the server and tells whether
    // every step went as scripted.
    bool Finish(std::chrono::milliseconds wait = std::chrono::seconds(10));

    std::string Failure() const;
    // Every line the client sent, in order, CR LF cut (message data excluded).
    std::vector<std::string> Received() const;
    // The data of the last ExpectData step, as sent (dot-stuffed, end-of-data line included).
    std::string Data() const;

private:
    enum class StepKind
    {
        Reply,
        Expect,
        Data,
        Pause,
        Trickle,
        Hangup,
        Accept,
    };
    struct Step
    {
        StepKind kind;
        std::string text;
        std::chrono::milliseconds time{0};
    };

    void Run();
    bool TrickleOut(const Step& step);
    bool AcceptClient();
    bool ReadLine(std::string& line);
    bool ReadData();
    void Drain();
    void Fail(const std::string& why);
    void Record(const std::string& line);
    void CloseClient();

    int m_nListen = -1;
    int m_nClient = -1;
    int m_nPort = 0;
    std::string m_strInbox; // bytes received but not yet consumed
    std::vector<Step> m_steps;
    std::chrono::milliseconds m_stepTimeout{5000};
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDone{false};

    mutable std::mutex m_mutex;
    std::string m_strFailure;
    std::vector<std::string> m_received;
    std::string m_strData;
};

} // namespace testsupport

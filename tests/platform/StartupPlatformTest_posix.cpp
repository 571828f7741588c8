#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/CSocketLayer.h"
#include "platform/CommandLine.h"
#include "platform/MessageBox.h"

TEST(CommandLine, FileTitleDropsDirectoryAndLastExtension)
{
    const struct
    {
        const char* path;
        const char* title;
    } cases[] = {
        {"C:\\Programs\\Suite\\SEND.EXE", "SEND"},
        {"C:\\SEND.EXE.OLD\\send.exe", "send"},
        {"/usr/local/bin/send", "send"},
        {"send.tar.gz", "send.tar"},
        {"/home/u/.hidden", ".hidden"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::FileTitleOf(c.path), c.title) << c.path;
}

TEST(CommandLine, RawLineStartsWithTheProgramAndNamesIt)
{
    const std::string line = platform::RawCommandLine();
    const std::string title = platform::ProgramFileTitle();
    EXPECT_EQ(title, "test_platform");
    EXPECT_NE(line.find(title), std::string::npos) << line;
    EXPECT_EQ(line.find('\0'), std::string::npos);
}

TEST(SocketLayer, WriteToAClosedPeerFailsInsteadOfEndingTheProcess)
{
    const platform::CSocketLayer layer;
    ASSERT_TRUE(layer.IsReady());
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    errno = 0;
    EXPECT_EQ(write(fds[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[0]);
}

TEST(MessageBox, QuestionWithoutADesktopAnswersNo)
{
    using namespace platform;
    EXPECT_EQ(ShowMessageBox("Abort?", "Abort Send", MessageButtons::YesNo, MessageIcon::Question),
              MessageAnswer::No);
    EXPECT_EQ(ShowMessageBox("ERROR 1000-221", "Error", MessageButtons::Ok, MessageIcon::Error),
              MessageAnswer::Ok);
}

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileUpdate.h"
#include "platform/RegularFile.h"
#include "support/LinkTrap.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

namespace
{

using platform::FileAccess;

using testsupport::ReadAll;

mode_t ModeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What lies under the name before the open.
enum class Planted
{
    Nothing,
    Regular,
    Link,         // a symbolic link to the victim
    DanglingLink, // a symbolic link to a name that does not exist yet
    Pipe,
    Folder,
};

struct OpenCase
{
    const char* name;
    FileAccess access;
    Planted planted;
    bool opens;
    const char* reason; // part of the error text when refused
};

const OpenCase kOpenCases[] = {
    {"read regular", FileAccess::Read, Planted::Regular, true, ""},
    {"update regular", FileAccess::Update, Planted::Regular, true, ""},
    {"append regular", FileAccess::Append, Planted::Regular, true, ""},
    {"append creates", FileAccess::Append, Planted::Nothing, true, ""},
    {"read missing", FileAccess::Read, Planted::Nothing, false, "cannot open"},
    {"update missing", FileAccess::Update, Planted::Nothing, false, "cannot open"},
    {"read link", FileAccess::Read, Planted::Link, false, "symbolic link"},
    {"update link", FileAccess::Update, Planted::Link, false, "symbolic link"},
    {"append link", FileAccess::Append, Planted::Link, false, "symbolic link"},
    {"append dangling link", FileAccess::Append, Planted::DanglingLink, false, "symbolic link"},
    {"read pipe", FileAccess::Read, Planted::Pipe, false, "not a regular file"},
    {"update pipe", FileAccess::Update, Planted::Pipe, false, "not a regular file"},
    {"append pipe", FileAccess::Append, Planted::Pipe, false, "not a regular file"},
    {"read folder", FileAccess::Read, Planted::Folder, false, "regular file"},
    {"update folder", FileAccess::Update, Planted::Folder, false, ""},
};

TEST(OpenRegularFile, RefusesLinksAndWhatIsNotARegularFile)
{
    for (const OpenCase& c : kOpenCases)
    {
        SCOPED_TRACE(c.name);
        const std::string dir = testsupport::MakeTempDir("regular");
        const testsupport::LinkTrap trap(dir);
        const std::string path = dir + "17.db";
        const std::string dangling = dir + "elsewhere.txt";
        switch (c.planted)
        {
        case Planted::Nothing:
            break;
        case Planted::Regular:
            std::ofstream(path, std::ios::binary) << "0 a@x\r\n";
            ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
            break;
        case Planted::Link:
            ASSERT_TRUE(trap.PlantAt(path));
            break;
        case Planted::DanglingLink:
            ASSERT_EQ(::symlink(dangling.c_str(), path.c_str()), 0);
            break;
        case Planted::Pipe:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Planted::Folder:
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            break;
        }

        std::string error;
        platform::FilePtr file = platform::OpenRegularFile(path, c.access, error);
        EXPECT_EQ(file != nullptr, c.opens) << error;
        if (file && c.access != FileAccess::Read)
        {
            EXPECT_EQ(std::fputs("1", file.get()), 1);
            EXPECT_TRUE(platform::SyncFileData(file.get()));
        }
        file.reset();
        if (!c.opens)
        {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
        EXPECT_TRUE(trap.Untouched());
        EXPECT_NE(::access(dangling.c_str(), F_OK), 0) << "nothing created through the link";
        if (c.planted == Planted::Regular)
        {
            EXPECT_EQ(ModeOf(path), 0604u) << "permissions stay as they were";
        }
    }
}

TEST(OpenRegularFile, AppendAddsAtTheEndAndCreatesWithTheUsualPermissions)
{
    const std::string path = testsupport::MakeTempDir("append") + "14 Jul 2003.txt";
    const mode_t mask = ::umask(022);
    for (const char* text : {"one\r\n", "two\r\n"})
    {
        std::string error;
        const platform::FilePtr file = platform::OpenRegularFile(path, FileAccess::Append, error);
        ASSERT_TRUE(file) << error;
        std::fputs(text, file.get());
    }
    ::umask(mask);
    EXPECT_EQ(ReadAll(path), "one\r\ntwo\r\n");
    EXPECT_EQ(ModeOf(path), 0644u);
}

// The swap file of the saves without a disk sync is rewritten whole and given the job file's
// permissions: a link or a foreign file under its name is refused, and nothing else changes.
TEST(ReplaceFileAtomically, RefusesASwapFileThatIsNotItsOwn)
{
    enum class Swap
    {
        Link,
        HardLink,
        Pipe,
    };
    const std::pair<const char*, Swap> cases[] = {
        {"symbolic link", Swap::Link},
        {"second name of another file", Swap::HardLink},
        {"pipe", Swap::Pipe},
    };
    for (const auto& [name, swap] : cases)
    {
        SCOPED_TRACE(name);
        const std::string dir = testsupport::MakeTempDir("swaptrap");
        const testsupport::LinkTrap trap(dir);
        const std::string path = dir + "5.job";
        const std::string swapPath = path + ".swap";
        std::ofstream(path, std::ios::binary) << "[MESSAGE]\r\nJOBID=5\r\n";
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        if (swap == Swap::Link)
            ASSERT_TRUE(trap.PlantAt(swapPath));
        else if (swap == Swap::HardLink)
            ASSERT_EQ(::link(trap.Victim().c_str(), swapPath.c_str()), 0);
        else
            ASSERT_EQ(::mkfifo(swapPath.c_str(), 0600), 0);

        std::string error;
        EXPECT_FALSE(platform::ReplaceFileAtomically(path, "[MESSAGE]\r\nJOBID=6\r\n", error,
                                                     platform::ReplaceDurability::Atomic));
        EXPECT_NE(error.find("refused"), std::string::npos) << error;
        EXPECT_TRUE(trap.Untouched());
        EXPECT_EQ(ReadAll(path), "[MESSAGE]\r\nJOBID=5\r\n");
        EXPECT_EQ(ModeOf(path), 0600u);

        // A durable save does not use the swap file and clears it away.
        EXPECT_TRUE(platform::ReplaceFileAtomically(path, "[MESSAGE]\r\nJOBID=7\r\n", error))
            << error;
        EXPECT_EQ(::access(swapPath.c_str(), F_OK), -1);
        EXPECT_TRUE(trap.Untouched());
        EXPECT_EQ(ReadAll(path), "[MESSAGE]\r\nJOBID=7\r\n");
        EXPECT_EQ(ModeOf(path), 0600u);
    }
}

// A link in place of the target itself is replaced by the new file; what it pointed to is left
// alone and lends the new file none of its permissions.
TEST(ReplaceFileAtomically, ReplacesALinkInPlaceOfTheTargetWithoutFollowingIt)
{
    for (const auto durability :
         {platform::ReplaceDurability::Durable, platform::ReplaceDurability::Atomic})
    {
        const std::string dir = testsupport::MakeTempDir("targettrap");
        const testsupport::LinkTrap trap(dir);
        const std::string path = dir + "5.job";
        ASSERT_TRUE(trap.PlantAt(path));
        std::string error;
        ASSERT_TRUE(platform::ReplaceFileAtomically(path, "new\r\n", error, durability)) << error;
        EXPECT_FALSE(testsupport::LinkTrap::IsLink(path));
        EXPECT_EQ(ReadAll(path), "new\r\n");
        EXPECT_TRUE(trap.Untouched());
    }
}

} // namespace

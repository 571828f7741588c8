#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/CLockFile.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

using platform::CLockFile;

namespace
{

enum class Planted
{
    Symlink,
    HardLink,
};

struct PlantedCase
{
    const char* name;
    Planted planted;
    const char* reason;
};

} // namespace

// Whatever is planted in the lock's place is refused and the file it leads to is left alone:
// the holder's process id is never written into it.
TEST(LockFileTest, PlantedNamesAreRefusedAndLeftAlone)
{
    const PlantedCase cases[] = {
        {"symbolic link", Planted::Symlink, "cannot open"},
        {"hard link", Planted::HardLink, "other names (a hard link)"},
    };
    for (const PlantedCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string dir = testsupport::MakeTempDir("lockfile");
        const std::string victim = dir + "victim.txt";
        std::ofstream(victim) << "keep me\n";
        const std::string lock = dir + "17.lock";
        ASSERT_EQ(c.planted == Planted::Symlink ? ::symlink(victim.c_str(), lock.c_str())
                                                : ::link(victim.c_str(), lock.c_str()),
                  0);
        CLockFile file;
        std::string holder;
        std::string error;
        EXPECT_EQ(file.TryLock(lock, holder, error), CLockFile::Result::Failed);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(testsupport::ReadAll(victim), "keep me\n");
    }
}

TEST(LockFileTest, ASecondHolderIsToldTheFirstsProcess)
{
    const std::string lock = testsupport::MakeTempDir("lockfile") + "17.lock";
    CLockFile first;
    CLockFile second;
    std::string holder;
    std::string error;
    ASSERT_EQ(first.TryLock(lock, holder, error), CLockFile::Result::Locked) << error;
    // flock locks belong to the open file: a second open in this process is refused as another
    // process's would be.
    EXPECT_EQ(second.TryLock(lock, holder, error), CLockFile::Result::Busy);
    EXPECT_EQ(holder, std::to_string(::getpid()));
}

// A look at the lock tells a held lock from a free one and leaves everything as it found it: a
// missing file is not made, a file left by a holder that was killed reads as free and stays.
TEST(LockFileTest, PeekTellsHeldFromFreeAndChangesNothing)
{
    enum class Setup
    {
        Missing,
        Held,
        LeftBehind,
        Symlink,
    };
    struct PeekCase
    {
        const char* name;
        Setup setup;
        CLockFile::Look look;
        bool fileAfter;
    };
    const PeekCase cases[] = {
        {"no file", Setup::Missing, CLockFile::Look::Free, false},
        {"held", Setup::Held, CLockFile::Look::Held, true},
        {"left by a holder that was killed", Setup::LeftBehind, CLockFile::Look::Free, true},
        {"symbolic link", Setup::Symlink, CLockFile::Look::Failed, true},
    };
    for (const PeekCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string dir = testsupport::MakeTempDir("lockpeek");
        const std::string lock = dir + "17.lock";
        CLockFile holderLock;
        std::string holder;
        std::string error;
        if (c.setup == Setup::Held)
        {
            ASSERT_EQ(holderLock.TryLock(lock, holder, error), CLockFile::Result::Locked) << error;
        }
        if (c.setup == Setup::LeftBehind)
            std::ofstream(lock) << "999999\n";
        if (c.setup == Setup::Symlink)
        {
            std::ofstream(dir + "victim.txt") << "keep me\n";
            ASSERT_EQ(::symlink((dir + "victim.txt").c_str(), lock.c_str()), 0);
        }

        holder = "stale";
        EXPECT_EQ(CLockFile::Peek(lock, holder, error), c.look) << error;
        EXPECT_EQ(holder, c.setup == Setup::Held ? std::to_string(::getpid()) : "");
        EXPECT_EQ(::access(lock.c_str(), F_OK) == 0, c.fileAfter);
        if (c.setup == Setup::Held)
        {
            // The holder still holds it.
            CLockFile second;
            EXPECT_EQ(second.TryLock(lock, holder, error), CLockFile::Result::Busy);
        }
        if (c.setup == Setup::LeftBehind)
        {
            EXPECT_EQ(testsupport::ReadAll(lock), "999999\n");
        }
    }
}

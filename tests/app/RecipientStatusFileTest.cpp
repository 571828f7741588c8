#include <gtest/gtest.h>

#include <string>

#include "app/CRecipientStatusFile.h"
#include "support/TestPaths.h"

// The status file as the send run sees it: built, walked, marked and counted on the disk, with
// the system's reason beside every failure.
TEST(RecipientStatusFile, WalkMarksAndCountsOnTheDisk)
{
    const std::string path = testsupport::MakeTempDir("statusfile") + "17.db";
    CRecipientStatusFile file(path);
    EXPECT_EQ(file.Path(), path);
    std::string error;
    StatusFileText text;
    text.Add("ann@example.org");
    text.Add("bob@example.org");
    ASSERT_TRUE(file.Write(text, error)) << error;

    ASSERT_TRUE(file.Open(error)) << error;
    std::string address;
    ASSERT_TRUE(file.NextPending(address));
    EXPECT_EQ(address, "ann@example.org");
    EXPECT_TRUE(file.MarkDelivered(error)) << error;
    ASSERT_TRUE(file.NextPending(address));
    EXPECT_EQ(address, "bob@example.org");
    EXPECT_FALSE(file.NextPending(address));
    EXPECT_TRUE(file.Close(error)) << error;

    int recipients = 0;
    int delivered = 0;
    bool missing = true;
    ASSERT_TRUE(file.Count(recipients, delivered, missing, error)) << error;
    EXPECT_EQ(recipients, 2);
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(missing);
}

TEST(RecipientStatusFile, MissingFileIsToldFromAnUnreadableOne)
{
    CRecipientStatusFile file(testsupport::MakeTempDir("statusfile") + "17.db");
    int recipients = 0;
    int delivered = 0;
    bool missing = false;
    std::string error;
    EXPECT_FALSE(file.Count(recipients, delivered, missing, error));
    EXPECT_TRUE(missing);

    error.clear();
    EXPECT_FALSE(file.Open(error));
    EXPECT_FALSE(error.empty());
    // A mark without a line to mark does not land.
    error.clear();
    EXPECT_FALSE(file.MarkDelivered(error));
    EXPECT_FALSE(error.empty());
}

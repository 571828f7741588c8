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
    text.Add("cy@example.org");
    ASSERT_TRUE(file.Write(text, error)) << error;

    // Marked in the order the deliveries end, each line once.
    ASSERT_TRUE(file.Open(error)) << error;
    IStatusFile::PendingLine ann;
    IStatusFile::PendingLine bob;
    IStatusFile::PendingLine cy;
    ASSERT_TRUE(file.NextPending(ann));
    ASSERT_TRUE(file.NextPending(bob));
    ASSERT_TRUE(file.NextPending(cy));
    EXPECT_EQ(bob.address, "bob@example.org");
    EXPECT_FALSE(file.NextPending(cy));
    EXPECT_TRUE(file.MarkDelivered(bob, error)) << error;
    EXPECT_TRUE(file.MarkDelivered(ann, error)) << error;
    EXPECT_FALSE(file.MarkDelivered(ann, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(file.Close(error)) << error;

    int recipients = 0;
    int delivered = 0;
    bool missing = true;
    ASSERT_TRUE(file.Count(recipients, delivered, missing, error)) << error;
    EXPECT_EQ(recipients, 3);
    EXPECT_EQ(delivered, 2);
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
    EXPECT_FALSE(file.MarkDelivered({"ann@example.org", 1}, error));
    EXPECT_FALSE(error.empty());
}

#include <gtest/gtest.h>

#include <filesystem>

#include "parlendo/CJobClaim.h"

#include "CJobDataDir.h"

namespace
{

namespace fs = std::filesystem;

TEST(JobClaimTest, TheNumberIsOneAboveEveryNumberInUse)
{
    const CJobDataDir dir("job_claim_numbers");
    std::string id;
    std::string error;
    ASSERT_TRUE(CJobClaim::NextFreeJobId(dir.DataDir(), id, error)) << error;
    EXPECT_EQ(id, "1");
    // Any of a job's files counts, in the outbox, in sent and as a folder of files; names that
    // are no numbers do not.
    dir.Write("outbox/4.vmsg", "");
    dir.Write("sent/12.db", "");
    dir.Write("outbox/notes.job", "");
    dir.Write("outbox/99x.job", "");
    ASSERT_TRUE(CJobClaim::NextFreeJobId(dir.DataDir(), id, error)) << error;
    EXPECT_EQ(id, "13");
    fs::create_directories(dir.Path("files/30"));
    ASSERT_TRUE(CJobClaim::NextFreeJobId(dir.DataDir(), id, error)) << error;
    EXPECT_EQ(id, "31");
    // A data directory that has filed no job yet has no sent folder; one without an outbox
    // can take no job.
    fs::remove_all(dir.Path("sent"));
    ASSERT_TRUE(CJobClaim::NextFreeJobId(dir.DataDir(), id, error)) << error;
    fs::remove_all(dir.Path("outbox"));
    EXPECT_FALSE(CJobClaim::NextFreeJobId(dir.DataDir(), id, error));
    EXPECT_EQ(error.rfind("cannot read " + dir.Path("outbox"), 0), 0u) << error;
}

TEST(JobClaimTest, AJobNotKeptLeavesNothing)
{
    const CJobDataDir dir("job_claim_cleanup");
    std::string error;
    {
        CJobClaim claim(dir.DataDir());
        ASSERT_TRUE(claim.Claim(error)) << error;
        EXPECT_EQ(claim.JobId(), "1");
        EXPECT_TRUE(fs::is_regular_file(dir.Path("outbox/1.vmsg")));
        ASSERT_TRUE(claim.MakeFolder(claim.FilesDir() + "2", error)) << error;
        ASSERT_TRUE(claim.WriteFile(claim.FilesDir() + "2/a.png", "png", error)) << error;
        ASSERT_TRUE(claim.WriteMessage("message", error)) << error;
        // A second claim meanwhile takes the next number.
        CJobClaim other(dir.DataDir());
        ASSERT_TRUE(other.Claim(error)) << error;
        EXPECT_EQ(other.JobId(), "2");
        other.Keep();
    }
    EXPECT_FALSE(fs::exists(dir.Path("outbox/1.vmsg")));
    EXPECT_FALSE(fs::exists(dir.Path("files/1")));
    EXPECT_TRUE(fs::exists(dir.Path("outbox/2.vmsg")));

    CJobClaim kept(dir.DataDir());
    ASSERT_TRUE(kept.Claim(error)) << error;
    EXPECT_EQ(kept.JobId(), "3");
    JobInfo job;
    job.m_strJobId = "3";
    ASSERT_TRUE(kept.WriteMessage("message", error)) << error;
    ASSERT_TRUE(kept.WriteJob(job, error)) << error;
    kept.Keep();
    EXPECT_TRUE(fs::is_regular_file(dir.Path("outbox/3.job")));
    EXPECT_FALSE(fs::exists(dir.Path("outbox/3.job.new")));
}

} // namespace

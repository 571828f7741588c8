#pragma once

#include <string>
#include <utility>

#include "app/IJobFile.h"

// The job file "<JOBID>.job" the run was started with.
class CJobFile : public IJobFile
{
public:
    explicit CJobFile(std::string path) : m_strPath(std::move(path)) {}

    bool Save(const JobInfo& job, std::string& error,
              platform::ReplaceDurability durability) override
    {
        return job.Save(m_strPath, error, durability);
    }

private:
    std::string m_strPath;
};

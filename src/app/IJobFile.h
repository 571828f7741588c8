#pragma once

#include <string>

#include "config/JobInfo.h"
#include "platform/FileUpdate.h"

// Where the send run saves the job's counters and dates.
class IJobFile
{
public:
    virtual ~IJobFile() = default;

    // Saves the job whole. False with the reason in `error`.
    virtual bool Save(const JobInfo& job, std::string& error,
                      platform::ReplaceDurability durability) = 0;
};

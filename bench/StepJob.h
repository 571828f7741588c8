#pragma once

// What the step benchmarks share: the job they measure, read from the suite's settings file and
// a job file, and one member's message built and rendered as the session sends it.

#include <cstdint>
#include <string>

#include "config/JobInfo.h"
#include "config/ListRegistry.h"
#include "config/SuiteSettings.h"
#include "content/MessageContent.h"
#include "mime/CFileBodyCache.h"
#include "mime/CMailMessage.h"

struct StepJob
{
    SuiteSettings settings;
    ListRegistry lists;
    JobInfo job;
    MessageContent content;
    const ListInfo* list = nullptr; // the job's list, in `lists`
};

// Reads the settings, every list, the job and its message; false with why.
bool LoadStepJob(const char* iniPath, const char* jobPath, StepJob& step, std::string& error);

// Builds member `i`'s message into `message` and renders it as the session sends it, adding its
// bytes to `bytes`; false when it cannot be built.
bool BuildAndRender(CMailMessage& message, const MessageContent& content, const ListInfo& list,
                    int i, CFileBodyCache& files, std::uint64_t& bytes);

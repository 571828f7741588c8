#pragma once

// What the step benchmarks share: the job they measure, read from the suite's settings file and
// a job file, their arguments and failure lines, and one member's message built and rendered as
// the session sends it.

#include <chrono>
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

// Prints "PROGRAM: text" on the error stream; returns the exit code of a failed benchmark.
int StepFail(const char* program, const std::string& text);

// Reads the arguments "INI JOBFILE [COUNT]" into the job and the number of messages to build
// (enough for a steady mean in a second or two by default, few enough for a busy machine);
// false after printing why not.
bool ReadStepArguments(int argc, char** argv, const char* program, StepJob& step, int& count);

double Micros(std::chrono::steady_clock::duration d);

// Builds member `i`'s message into `message` and renders it as the session sends it, adding its
// bytes to `bytes`; false when it cannot be built.
bool BuildAndRender(CMailMessage& message, const MessageContent& content, const ListInfo& list,
                    int i, CFileBodyCache& files, std::uint64_t& bytes);

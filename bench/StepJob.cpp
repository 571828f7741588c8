#include "StepJob.h"

#include <cstdio>
#include <cstdlib>

#include "app/MessageBuilder.h"
#include "config/DataPaths.h"
#include "mime/MessageWalk.h"

bool LoadStepJob(const char* iniPath, const char* jobPath, StepJob& step, std::string& error)
{
    if (!LoadSuiteSettings(iniPath, step.settings, error) ||
        !step.lists.Load(datapaths::ListsDir(step.settings.m_strDataDir)) ||
        !step.job.Load(jobPath))
    {
        error = "cannot read the settings, lists or job";
        return false;
    }
    step.list = step.lists.Find(step.job.m_strListId);
    if (step.list == nullptr ||
        !step.content.Load(datapaths::OutboxFile(step.settings.m_strDataDir, step.job.m_strJobId,
                                                 datapaths::kMessageExt)))
    {
        error = "cannot find the list or the message";
        return false;
    }
    return true;
}

int StepFail(const char* program, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    return 1;
}

bool ReadStepArguments(int argc, char** argv, const char* program, StepJob& step, int& count)
{
    constexpr int kDefaultCount = 2000;
    if (argc != 3 && argc != 4)
    {
        StepFail(program, std::string("usage: ") + program + " INI JOBFILE [COUNT]");
        return false;
    }
    count = argc == 4 ? std::atoi(argv[3]) : kDefaultCount;
    std::string error;
    if (count > 0 && LoadStepJob(argv[1], argv[2], step, error))
        return true;
    StepFail(program, error.empty() ? "no messages to build" : error);
    return false;
}

double Micros(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

bool BuildAndRender(CMailMessage& message, const MessageContent& content, const ListInfo& list,
                    int i, CFileBodyCache& files, std::uint64_t& bytes)
{
    std::string unreadable;
    const std::string address = "member" + std::to_string(i) + "@example.org";
    if (!BuildRecipientMessage(message, content, list, "Member " + std::to_string(i), address,
                               unreadable, &files))
        return false;
    return WalkMessage(message,
                       [&bytes](const std::string& piece)
                       {
                           bytes += piece.size();
                           return true;
                       });
}

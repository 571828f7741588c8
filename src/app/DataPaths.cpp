#include "app/DataPaths.h"

#include "platform/PathSeparator.h"

namespace datapaths
{

namespace
{
std::string Folder(const std::string& dataDir, const char* name)
{
    return dataDir + name + platform::kPathSeparator;
}
} // namespace

std::string ListsDir(const std::string& dataDir)
{
    return dataDir + "lists";
}

std::string OutboxFile(const std::string& dataDir, const std::string& jobId, const char* ext)
{
    return Folder(dataDir, "outbox") + jobId + ext;
}

std::string SentFile(const std::string& dataDir, const std::string& jobId, const char* ext)
{
    return Folder(dataDir, "sent") + jobId + ext;
}

std::string LogsPrefix(const std::string& dataDir)
{
    return Folder(dataDir, "logs");
}

} // namespace datapaths

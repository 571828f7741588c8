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

std::string LedgerDir(const std::string& dataDir)
{
    return dataDir + "ledger";
}

std::string LedgerFile(const std::string& dataDir, const std::string& listFilePath)
{
    constexpr const char* kSeparators = "/\\";
    const std::size_t slash = listFilePath.find_last_of(kSeparators);
    const std::string name =
        slash == std::string::npos ? listFilePath : listFilePath.substr(slash + 1);
    return Folder(dataDir, "ledger") + name + ".sent";
}

} // namespace datapaths

#include "config/DataPaths.h"

#include "platform/PathSeparator.h"

namespace datapaths
{

namespace
{
std::string Folder(const std::string& dataDir, const char* name)
{
    return dataDir + name + platform::kPathSeparator;
}

// The list file's own name, without its folder.
std::string FileName(const std::string& path)
{
    constexpr const char* kSeparators = "/\\";
    const std::size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

std::string ListsDir(const std::string& dataDir)
{
    return dataDir + "lists";
}

std::string OutboxDir(const std::string& dataDir)
{
    return dataDir + "outbox";
}

std::string SentDir(const std::string& dataDir)
{
    return dataDir + "sent";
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
    return Folder(dataDir, "ledger") + FileName(listFilePath) + ".sent";
}

std::string OAuthDir(const std::string& dataDir)
{
    return dataDir + "oauth";
}

std::string TokenFile(const std::string& dataDir, const std::string& listFilePath)
{
    return Folder(dataDir, "oauth") + FileName(listFilePath) + ".token";
}

} // namespace datapaths

#pragma once

#include <string>

// Paths inside the suite's data directory. They are formed by plain concatenation onto the
// data directory setting, which carries its trailing separator; nothing is inserted or
// corrected, so a setting without one gives "…Datalists" as the manager would see it.
namespace datapaths
{

std::string ListsDir(const std::string& dataDir);
std::string OutboxDir(const std::string& dataDir); // "<dataDir>outbox", the jobs waiting or sent
std::string SentDir(const std::string& dataDir);   // "<dataDir>sent", the jobs filed
std::string OutboxFile(const std::string& dataDir, const std::string& jobId, const char* ext);
std::string SentFile(const std::string& dataDir, const std::string& jobId, const char* ext);
std::string LogsPrefix(const std::string& dataDir); // "<dataDir>logs/"
// "<dataDir>ledger": the daily ledgers of the lists' servers.
std::string LedgerDir(const std::string& dataDir);
// "<dataDir>ledger/<list file name>.sent": the ledger of one list, named after its file.
std::string LedgerFile(const std::string& dataDir, const std::string& listFilePath);
// "<dataDir>oauth": the lists' OAuth sign-ins, readable by their owner alone.
std::string OAuthDir(const std::string& dataDir);
// "<dataDir>oauth/<list file name>.token": the refresh token of one list, named after its file.
std::string TokenFile(const std::string& dataDir, const std::string& listFilePath);

// Extensions of a job's files, in the order in which they are filed.
inline constexpr const char* kJobExt = ".job";
inline constexpr const char* kMessageExt = ".vmsg";
inline constexpr const char* kStatusExt = ".db";
// The lock of a job being sent, held by its run and removed when the run ends (never filed).
inline constexpr const char* kLockExt = ".lock";
// The members a run could not reach and why (written at the run's end, filed with the job).
inline constexpr const char* kFailedExt = ".failed.csv";

} // namespace datapaths

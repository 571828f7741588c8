#include "support/PgCluster.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <unistd.h>
#include <vector>

#include <sys/wait.h>

#include "support/LoopbackListener.h"

namespace testsupport
{

namespace
{

namespace fs = std::filesystem;

// Debian installs every PostgreSQL major version under this folder.
constexpr char kPostgresRoot[] = "/usr/lib/postgresql";
// The system's driver list written by the Debian ODBC packages.
constexpr char kSystemOdbcInst[] = "/etc/odbcinst.ini";
// Another process may take the free port between our probe and the server's bind.
constexpr int kStartAttempts = 3;
// pg_ctl waits this many seconds for the server to accept connections.
constexpr char kStartWaitSeconds[] = "60";

// Runs the command line through /bin/sh and answers its exit status (-1 when it could not run).
int RunShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string NewestPostgresBin()
{
    std::string best;
    int bestVersion = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kPostgresRoot, ec))
    {
        const int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion && fs::exists(entry.path() / "bin" / "initdb"))
        {
            bestVersion = version;
            best = (entry.path() / "bin").string();
        }
    }
    return best;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string g_odbcDir; // the private ODBCSYSINI folder of this process

void RemoveOdbcDir()
{
    std::error_code ec;
    fs::remove_all(g_odbcDir, ec);
}

} // namespace

bool UseQuietOdbcDrivers(std::string& error)
{
    if (!g_odbcDir.empty())
        return true;
    std::ifstream in(kSystemOdbcInst, std::ios::binary);
    if (!in)
    {
        error = std::string("cannot read ") + kSystemOdbcInst;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string quiet = std::regex_replace(
        text.str(),
        std::regex("^[ \t]*CommLog[ \t]*=[^\r\n]*", std::regex::icase | std::regex::multiline),
        "CommLog=0");

    char pattern[] = "/tmp/send_odbcinst_XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
    {
        error = "cannot create a temporary folder for odbcinst.ini";
        return false;
    }
    std::ofstream out(std::string(pattern) + "/odbcinst.ini", std::ios::binary);
    out << quiet;
    if (!out.flush())
    {
        error = "cannot write odbcinst.ini";
        return false;
    }
    g_odbcDir = pattern;
    std::atexit(RemoveOdbcDir);
    ::setenv("ODBCSYSINI", pattern, 1);
    return true;
}

CPgCluster::~CPgCluster()
{
    Stop();
}

bool CPgCluster::RunAsOwner(const std::string& program, const std::string& args,
                            const std::string& log)
{
    // Our own folder names and numbers only: nothing here needs shell quoting.
    std::string command = m_strBinDir + "/" + program + " " + args + " >>" + log + " 2>&1";
    if (::geteuid() == 0)
        command = "runuser -u postgres -- " + command;
    return RunShell(command) == 0;
}

bool CPgCluster::Start(std::string& error)
{
    m_strBinDir = NewestPostgresBin();
    if (m_strBinDir.empty())
    {
        error = std::string("no PostgreSQL server under ") + kPostgresRoot;
        return false;
    }
    char pattern[] = "/tmp/send_pg_XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
    {
        error = "cannot create a temporary folder";
        return false;
    }
    m_strDir = pattern;
    if (::geteuid() == 0)
    {
        const passwd* owner = ::getpwnam("postgres");
        if (owner == nullptr || ::chown(pattern, owner->pw_uid, owner->pw_gid) != 0)
        {
            error = "cannot hand the cluster folder to the postgres user";
            return false;
        }
    }
    const std::string log = m_strDir + "/server.log";
    if (!RunAsOwner("initdb", "-D " + m_strDir + "/data -A trust -U postgres -E UTF8 --no-sync",
                    m_strDir + "/initdb.log"))
    {
        error = "initdb failed: " + ReadText(m_strDir + "/initdb.log");
        return false;
    }
    for (int attempt = 0; attempt < kStartAttempts && !m_bRunning; ++attempt)
    {
        m_nPort = FreeLoopbackPort();
        const std::string options = "\"-p " + std::to_string(m_nPort) + " -k " + m_strDir +
                                    " -c listen_addresses=127.0.0.1 -c fsync=off\"";
        m_bRunning = RunAsOwner("pg_ctl",
                                "-D " + m_strDir + "/data -w -t " + kStartWaitSeconds + " -l " +
                                    log + " -o " + options + " start",
                                m_strDir + "/pg_ctl.log");
    }
    if (!m_bRunning)
    {
        error = "PostgreSQL did not start: " + ReadText(log) + ReadText(m_strDir + "/pg_ctl.log");
        return false;
    }
    return true;
}

void CPgCluster::Stop()
{
    if (m_bRunning)
    {
        RunAsOwner("pg_ctl", "-D " + m_strDir + "/data -w -m immediate stop",
                   m_strDir + "/pg_ctl.log");
        m_bRunning = false;
    }
    if (!m_strDir.empty())
    {
        std::error_code ec;
        fs::remove_all(m_strDir, ec);
        m_strDir.clear();
    }
}

std::string CPgCluster::ConnectionString() const
{
    return "DRIVER=PostgreSQL Unicode;Server=127.0.0.1;Port=" + std::to_string(m_nPort) +
           ";Database=postgres;Uid=postgres;Pwd=;";
}

} // namespace testsupport

// psqlODBC keeps a few small allocations per connection until the process ends; they are the
// driver's, not ours. LeakSanitizer reads this hook from any program that links the cluster.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:psqlodbcw.so\nleak:psqlodbca.so\n";
}

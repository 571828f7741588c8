#pragma once

#include <string>

namespace testsupport
{

// Points unixODBC at a private copy of the system's driver list (ODBCSYSINI) in which
// psqlODBC's CommLog is off, so that test runs leave no log files in /tmp. Call before the
// first ODBC connection of the process; later calls do nothing. False when the system list
// cannot be read or the copy written.
bool UseQuietOdbcDrivers(std::string& error);

// A throw-away PostgreSQL cluster on a free loopback port, with its data and socket in a
// fresh temporary folder, stopped and removed by Stop or the destructor. Runs the server as
// the "postgres" user when the tests run as root (PostgreSQL refuses to run as root).
class CPgCluster
{
public:
    CPgCluster() = default;
    ~CPgCluster();
    CPgCluster(const CPgCluster&) = delete;
    CPgCluster& operator=(const CPgCluster&) = delete;

    bool Start(std::string& error);
    void Stop();

    int Port() const { return m_nPort; }
    // An ODBC connection string for the cluster's "postgres" database through psqlODBC.
    std::string ConnectionString() const;

private:
    bool RunAsOwner(const std::string& program, const std::string& args, const std::string& log);

    std::string m_strBinDir;
    std::string m_strDir; // temporary folder: data/, the socket, the logs
    int m_nPort = 0;
    bool m_bRunning = false;
};

} // namespace testsupport

#include "support/TestCertificates.h"

#include <cstdlib>

#include "support/TestPaths.h"

namespace testsupport
{

CTestCertificates::CTestCertificates() : m_strDir(MakeTempDir("tlsca"))
{
    const std::string command =
        "bash '" + SourceDir() + "/tools/make-test-ca.sh' '" + m_strDir + "' >/dev/null";
    m_bReady = std::system(command.c_str()) == 0;
}

} // namespace testsupport

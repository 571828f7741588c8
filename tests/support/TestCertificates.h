#pragma once

#include <string>

namespace testsupport
{

// A throw-away certificate authority with server certificates, made by tools/make-test-ca.sh
// (openssl command line) in a fresh directory: "ca.pem", "server.pem" (localhost and
// 127.0.0.1), "wronghost.pem" (wrong.example), "untrusted.pem" (self-signed), each with its
// ".key".
class CTestCertificates
{
public:
    CTestCertificates();

    bool IsReady() const { return m_bReady; }
    // The full path of one of the files above.
    std::string Path(const std::string& file) const { return m_strDir + file; }

private:
    std::string m_strDir;
    bool m_bReady = false;
};

} // namespace testsupport

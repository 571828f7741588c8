#include "transport/TlsSettings.h"

platform::TlsOptions TlsOptionsFor(const std::string& server, bool verify,
                                   const std::string& caFile, unsigned timeoutMs)
{
    platform::TlsOptions options;
    options.host = server;
    options.verify = verify;
    options.caFile = caFile;
    options.timeoutMs = timeoutMs;
    return options;
}

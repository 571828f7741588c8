// The Windows command line and the job id taken from it: any text is read without fault, a
// job path never carries quotes, and a job id that passes can name no other folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/JobPaths.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string jobPath;
    if (JobPathFromCommandLine(text, jobPath))
    {
        Check(jobPath.find('"') == std::string::npos);
        Check(jobPath.size() < text.size());
    }

    std::string error;
    if (CheckJobId(text, error))
    {
        Check(!text.empty() && text != "." && text != "..");
        Check(text.find_first_of("/\\:") == std::string::npos);
        for (const char c : text)
            Check(static_cast<unsigned char>(c) >= 0x20);
    }
    else
        Check(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
}

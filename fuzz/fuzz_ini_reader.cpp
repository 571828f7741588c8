// Settings-file reader and writer on arbitrary text: reads never fail, and a write changes
// exactly the key written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/CIniFile.h"

namespace
{
constexpr const char* kSections[] = {"MESSAGE", "SEND", "A"};
constexpr const char* kKeys[] = {"DATE", "ERRORS", "k"};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CIniFile ini;
    ini.SetText(std::string(reinterpret_cast<const char*>(data), size));
    std::string before[3][3];
    for (int s = 0; s < 3; ++s)
        for (int k = 0; k < 3; ++k)
        {
            before[s][k] = ini.GetString(kSections[s], kKeys[k], "<none>", 260);
            ini.GetInt(kSections[s], kKeys[k], 0);
            Check(before[s][k].size() <= 259);
        }

    const int s = size > 0 ? data[0] % 3 : 0;
    const int k = size > 1 ? data[1] % 3 : 0;
    ini.SetString(kSections[s], kKeys[k], "v 1");
    Check(ini.GetString(kSections[s], kKeys[k], "<none>", 260) == "v 1");
    for (int os = 0; os < 3; ++os)
        for (int ok = 0; ok < 3; ++ok)
            if (os != s || ok != k)
                Check(ini.GetString(kSections[os], kKeys[ok], "<none>", 260) == before[os][ok]);
    return 0;
}

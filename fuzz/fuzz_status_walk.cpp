// Recipient status walk on arbitrary files: a mark changes one byte from '0' to '1', the
// count follows the marks, and a second walk returns exactly the unmarked recipients.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/Files.h"
#include "recipients/RecipientFile.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string Path()
{
    return "/tmp/fuzz_status_walk_" + std::to_string(::getpid()) + ".db";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Path();
    const std::string before(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;

    int recipients = 0;
    int delivered = 0;
    Check(CountStatusFile(path, recipients, delivered));

    // The walk and the marks are under test, not the disk: no sync before the close.
    RecipientFile file({static_cast<size_t>(-1), RecipientFile::kNeverByAge});
    Check(file.Open(path));
    std::string address;
    std::vector<std::string> kept;
    int marked = 0;
    for (int n = 0; file.NextPending(address); ++n)
    {
        Check(!address.empty());
        if (n % 2 == 0)
        {
            Check(file.MarkStatus('1'));
            ++marked;
        }
        else
            kept.push_back(address);
    }
    file.Close();

    std::string after;
    Check(platform::ReadWholeFile(path, after));
    Check(after.size() == before.size());
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
        {
            Check(before[i] == '0' && after[i] == '1');
            ++changed;
        }
    Check(changed == marked);

    int recipientsAfter = 0;
    int deliveredAfter = 0;
    Check(CountStatusFile(path, recipientsAfter, deliveredAfter));
    Check(recipientsAfter == recipients && deliveredAfter == delivered + marked);

    Check(file.Open(path));
    std::vector<std::string> second;
    while (file.NextPending(address))
        second.push_back(address);
    Check(second == kept);
    file.Close();
    ::unlink(path.c_str());
    return 0;
}

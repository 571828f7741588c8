#include "ui/FdOutput.h"

#include <cerrno>
#include <unistd.h>

#include "ui/ProgressText.h"

namespace fdoutput
{

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

std::string MessageBoxLines(const std::string& text, const std::string& caption)
{
    std::string out;
    bool first = true;
    for (const std::string& line : progresstext::SplitLines(text))
    {
        out += progresstext::Printable(first ? caption + ": " + line : line) + "\n";
        first = false;
    }
    return out;
}

} // namespace fdoutput

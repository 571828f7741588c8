// Prints the job path that the send program cuts out of this process's own command line:
// "job=<path>" or "none". Copies of it under several names and folders show what the rule
// makes of the command lines that Windows really hands to a started program.

#include <cstdio>
#include <string>

#include "platform/CommandLine.h"

#include "config/JobPaths.h"

int main()
{
    std::string path;
    if (JobPathFromCommandLine(platform::RawCommandLine(), path))
        std::printf("job=%s\n", path.c_str());
    else
        std::printf("none\n");
    return 0;
}

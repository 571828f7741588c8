#pragma once

#include <string>

namespace platform
{

// The whole command line as the process received it, program path and arguments in one text.
// Windows: GetCommandLineA, quotes and all. POSIX: the arguments joined by single blanks (read
// from /proc/self/cmdline where the system has it, otherwise empty).
std::string RawCommandLine();

// The running program's file name without directory and extension ("SEND" for
// C:\Programs\Suite\SEND.EXE); empty when the system does not tell.
std::string ProgramFileTitle();

// The file name of a path without its directory (either separator) and without its last
// extension: "C:\\a.b\\send.exe" gives "send", "/usr/bin/send" gives "send".
std::string FileTitleOf(const std::string& path);

} // namespace platform

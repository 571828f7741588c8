#include "platform/CommandLine.h"

namespace platform
{

std::string FileTitleOf(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A leading dot names a hidden file rather than starting an extension.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

} // namespace platform

#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Which members the send run will ask the member table for next, in their order: the walk of
// the status file, read ahead of its turn. The member table looks them up together.
class IUpcomingMembers
{
public:
    virtual ~IUpcomingMembers() = default;

    // The addresses of the next `count` pending members the walk will hand out (fewer near its
    // end), without moving it.
    virtual void Upcoming(std::size_t count, std::vector<std::string>& addresses) = 0;
};

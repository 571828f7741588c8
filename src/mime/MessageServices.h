#pragma once

#include <functional>
#include <string>

#include "platform/Clock.h"

// The two things a message takes from the outside world while it is built and rendered:
// fresh MIME boundaries and the current local time. Production uses the platform's UUIDs and
// clock; tests hand in fixed sources so that rendered messages are reproducible.
struct MessageServices
{
    std::function<std::string()> newBoundary;
    std::function<platform::LocalTime()> now;

    // The platform's UUID generator (see NewBoundary) and clock.
    static MessageServices Platform();
};

// A new boundary: a UUID in its 36-character text form. When the system cannot supply one,
// a random UUID of our own is made instead, so that a boundary is never empty.
std::string NewBoundary();

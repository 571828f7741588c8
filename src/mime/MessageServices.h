#pragma once

#include <functional>
#include <string>

#include "platform/Clock.h"

// The things a message takes from the outside world while it is built and rendered: fresh
// MIME boundaries, the current local time and the unique left side of its Message-ID.
// Production uses the platform's UUIDs and clock; tests hand in fixed sources so that rendered
// messages are reproducible.
struct MessageServices
{
    std::function<std::string()> newBoundary;
    std::function<platform::LocalTime()> now;
    // A fresh dot-atom for every call (RFC 5322 section 3.6.4, id-left).
    std::function<std::string()> newUnique;

    // The platform's UUID generator (see NewBoundary) for boundaries and Message-IDs, and its
    // clock.
    static MessageServices Platform();
};

// A new boundary: a UUID in its 36-character text form. When the system cannot supply one,
// a random UUID of our own is made instead, so that a boundary is never empty.
std::string NewBoundary();

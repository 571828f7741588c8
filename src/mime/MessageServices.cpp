#include "mime/MessageServices.h"

#include <chrono>
#include <random>

#include "platform/Uuid.h"

std::string NewBoundary()
{
    std::string uuid = platform::NewUuid();
    if (!uuid.empty())
        return uuid;

    // The system's generator failed: mix the clock with a random device where one exists.
    std::seed_seq::result_type seed[3] = {
        static_cast<std::seed_seq::result_type>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count()),
        0, 0};
    try
    {
        std::random_device device;
        seed[1] = device();
        seed[2] = device();
    }
    catch (...)
    {
        seed[1] = static_cast<std::seed_seq::result_type>(reinterpret_cast<std::uintptr_t>(&uuid));
    }
    std::seed_seq sequence(std::begin(seed), std::end(seed));
    std::mt19937 engine(sequence);
    unsigned char bytes[16];
    for (auto& b : bytes)
        b = static_cast<unsigned char>(engine());
    return platform::FormatUuidV4(bytes);
}

MessageServices MessageServices::Platform()
{
    return MessageServices{&NewBoundary, &platform::LocalNow, &NewBoundary};
}

// The simulated client's part of the machine: open filters and pins.
#pragma once

#include <sim/audio_client.h>

#include <string>
#include <vector>

namespace sim {

struct AudioClientState
{
    static void CollectProblems(std::vector<std::string>& problems);
    static void Reset();
    static uint32_t Submit(AudioPin::Record& state, std::vector<UCHAR> data, ULONG pagesPerMapping);
};

} // namespace sim

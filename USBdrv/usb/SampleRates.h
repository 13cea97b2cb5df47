#pragma once
// The sampling rates the device supports.

#include <stdint.h>

inline constexpr uint32_t g_SampleRates[] = {44100, 48000, 96000};

constexpr bool IsSupportedSampleRate(uint32_t rate)
{
    for (uint32_t supported : g_SampleRates) {
        if (supported == rate) {
            return true;
        }
    }
    return false;
}

#pragma once
// Client kinds, directions and channel numbering of the engine. Shared by
// kernel and user code: fixed-width types only.

#include <stdint.h>

// The engine's clients; the same numbers are the ports of the routing
// records. Scoped, because user code sees <windows.h>, which owns INPUT.
enum class DrvClientKind : int32_t
{
    MME = 0,      // Windows-audio streams of the audio driver
    MMEDOLBY = 1, // subdevice BUS_SUBDEVICE_DOLBY; never used by the audio driver
    ASIO = 2,
    INPUT = 3,   // the hardware inputs as a routing port; enables no channels
    ENDENUM = 4, // number of kinds
};

constexpr uint32_t DRVDIR_OUTPUT = 0; // render, playback
constexpr uint32_t DRVDIR_INPUT = 1;  // capture

// Channels 0 and 1 are the device's own; 2 and 3 exist only in the driver.
constexpr uint32_t DRV_HARDWARE_CHANNELS = 2;
constexpr uint32_t DRV_LOGICAL_CHANNELS = 4;

// An enable mask has one bit per channel of one (kind, direction); only
// these bits count when the engine asks whether anything is enabled.
constexpr uint32_t DRV_CHANNEL_MASK_ALL = (1u << DRV_LOGICAL_CHANNELS) - 1;

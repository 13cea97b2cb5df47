// The kernel side of the library's tests, behind plain calls: the real
// driver loaded by the PnP manager on the simulated USB device, a tap on
// its control dispatch that keeps every record as it arrived, and what the
// driver holds afterwards. Built as kernel code; user-mode tests include
// this header.
#pragma once

#include "shared/DrvCommand.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devtest {

// Installs the driver (with a stand-in audio driver on its child) and
// plugs the device in; the control interface is enabled once it returns.
void PlugInRealDevice();
// Surprise removal; REMOVE_DEVICE follows once the last handle is closed.
void UnplugRealDevice();
bool RealDevicePlugged();
// Handles the PnP manager counts on the device.
int RealDeviceHandles();
// Until its removal has ended.
bool RealDeviceInTree();

// The records the driver's control dispatch received, in order.
std::vector<DrvCommand> RealRequests();

bool ChannelEnabled(int kind, int direction, int channel);
const void* AsioBufferEntry(int direction, int channel, int half);
bool EventSlotHeld(int slot);    // 0 input lost, 1 ASIO period, 2 unmap
bool StatusSlotMapped(int slot); // 0 panel, 1 ASIO
std::uint32_t Latency();
std::uint32_t SampleRate();
std::uint32_t BufferNumber();
bool StreamsRunning();
// A copy of the engine's settings block, 500 bytes.
void EngineSettings(void* block);
// Stores a buffer number into the engine's block without applying it, as a
// block from an older driver could carry.
void StoreBufferNumber(std::uint32_t bufferNumber);
std::vector<std::wstring> UnloadRequests();

} // namespace devtest

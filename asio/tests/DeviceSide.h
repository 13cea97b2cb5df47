// The kernel side of the ASIO tests, behind plain types: the driver on the
// plugged-in device, and what its engine holds for the ASIO host.
#pragma once

#include <cstdint>
#include <string>

namespace asiotest {

void PlugInDevice();
void UnplugDevice();
bool DevicePlugged();
std::wstring DeviceControlPath();

// The engine's ASIO enable mask of a direction.
uint32_t AsioEnableMask(uint32_t direction);
// Whether any ASIO half-buffer is registered with the engine.
bool AnyAsioBufferRegistered();
// The rate in force in the engine.
uint32_t EngineSampleRate();

} // namespace asiotest

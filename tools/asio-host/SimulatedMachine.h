// The simulated machine an ASIO host runs on: the device plugged in,
// q57mzusbdrv started by the PnP manager, the ASIO driver installed as
// setup installs it, and the panel's side of the device. Plain types, so
// that host code beside it needs no kernel header.
#pragma once

#include <cstdint>
#include <string>

namespace asiohost {

// The device's own delay from output to input, so that its input never
// runs ahead of what its output has sent.
inline constexpr uint32_t kLoopDelay = 8;
inline constexpr char kDriverName[] = "q57mz ASIO DRIVER";

// Drivers installed, the device plugged in, and the ASIO driver installed.
bool StartMachine(const std::string& moduleFile);
// The ASIO driver's module (`moduleFile`, the host file behind its Windows
// path), its class under HKEY_CLASSES_ROOT\CLSID and its entry under
// HKLM\SOFTWARE\ASIO with the values "CLSID" and "Description".
void InstallAsioDriver(const std::string& moduleFile);
void StopMachine();

// The panel's rate, buffer size and buffer number; false when refused.
// Then the streams stop and the device's output is looped back to its
// input, both counting from the next start.
bool SetDevice(uint32_t rate, uint32_t frames, uint32_t bufferNumber);
// The panel's rate, through its settings block, the streams left running.
bool SetPanelRate(uint32_t rate);
// The panel's buffer size while a host streams, forced.
bool ForceBufferSize(uint32_t frames);
// Streams stopped, the loop counted again from the next start.
void RestartLoop();

// Audio frames the device has sent its host since it was plugged in.
uint64_t DeviceInputFrames();

} // namespace asiohost

// The kernel side of the channel's tests, as plain calls (built as kernel
// code): the USB device with the real driver loaded on it and a stand-in
// audio driver on its child, and what the device played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hidapptest {

// Installs the drivers and plugs the device in; the control interface's path.
std::wstring PlugInWithDriver();
uint32_t DriverLatency();
// Interleaved left/right, left-justified, as the device played it.
std::vector<int32_t> RecordedOutput();
void ClearRecordedOutput();

} // namespace hidapptest

// The started device as its start path sets it up, for the tests that call
// it from simulated user processes: the driver loaded with its control and
// cleanup entries, the FDO with its extension attached to the simulated USB
// device, the device object created and the control interface linked. The
// kernel side is built as kernel code; this header has plain types only,
// so user-mode tests include it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ctltest {

// The control interface's path, as CreateFileW opens it.
constexpr const wchar_t* kControlPath = L"\\\\?\\USB#VID_5157&PID_0005#0001#{ctl}";

// Loads the driver, plugs in the device, adds and starts it; false when the
// start fails.
bool StartDevice();
// The device-stop step and the teardown of the device object; the FDO and
// its status block stay, as they do between STOP_DEVICE and START_DEVICE.
void StopDevice();
// A new device object on the same FDO.
bool RestartDevice();
// Deletes the FDO and its status block and unloads the driver.
void RemoveDevice();

// What the driver holds, seen from the kernel side.
const void* KernelStatusBlock();
bool StatusSlotMapped(int slot); // 0 panel, 1 ASIO
std::uint32_t SharedBufferCount();
std::size_t UserViewCount();
// The next user mapping fails, as in an exhausted address space.
void FailNextUserMapping();
bool ChannelEnabled(int kind, int direction, int channel);
void EnableChannel(int kind, int direction, int channel, bool on);
// The kernel address an ASIO half-buffer entry holds, or null.
const void* AsioBufferEntry(int direction, int channel, int half);
bool EventSlotHeld(int slot); // 0 input lost, 1 ASIO period, 2 unmap
std::uint32_t Latency();
std::uint32_t SampleRate();
bool StreamsRunning();
// The engine's settings block, 500 bytes.
void EngineSettings(void* block);
// One input period's ASIO wake-up, at DISPATCH_LEVEL as the input
// completion makes it: 1 when an event was set.
std::uint32_t SignalAsioPeriod();
long ReferencesOf(const void* object);
// Advances the machine's clock, so the simulated bus moves the streams.
void AdvanceMs(std::int64_t ms);

} // namespace ctltest

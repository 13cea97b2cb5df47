#pragma once
// The ASIO driver's way to the USB device driver: plain functions over the
// process's one CDrvControl, the mapped status block and the switch event.
// ASIO channel c lives on device c / 4 as its channel c mod 4.

#include <stdint.h>

#include <windows.h>

#include "asio/AsioInterface.h"
#include "shared/DrvStatus.h"

class CDrvControl;

// The audio memory asked for per device: all channels' halves at the
// largest buffer size.
constexpr uint32_t ASIO_MEMORY_PER_DEVICE = 0x10000;
constexpr uint32_t ASIO_CHANNELS_PER_DEVICE = 4;

extern CDrvControl* g_pDrvControl;
extern DrvStatus* g_pDrvStatus;
extern uint64_t g_clientToken;
extern HANDLE g_hSwitchEvent;

// Opens every device, refuses while another ASIO client streams, and maps
// the status block; false with nothing left open.
bool DrvOpen();
void DrvClose();
int32_t DrvGetDeviceCount();
int32_t DrvGetBufferSize();
int32_t DrvGetBufferNumber();
int32_t DrvGetSampleRate();
// The half the engine's latest input period filled.
uint32_t DrvGetCurrentHalf();
void DrvClearStatusFlag();
bool DrvAllocAsioMemory(uint64_t* address, uint32_t bytesPerDevice);
void DrvSetChannelBuffer(uint32_t direction, int32_t channel, uint32_t half, uint64_t address);
bool DrvSetSampleRate(uint32_t rate);
bool DrvStartChannels(bool on, int32_t inputCount, const int32_t* inputs, int32_t outputCount,
                      const int32_t* outputs);
// The output half to every device: each takes its channels' half and lets
// its next input period go.
void DrvOutputReady(uint32_t half, uint32_t started);
// The switch event and the buffer-switch thread, running at time-critical
// priority; null when any of it failed, with nothing left behind.
HANDLE DrvStartSwitchThread(LPTHREAD_START_ROUTINE routine);
// True once DrvStopSwitchThread has asked the thread to end.
bool DrvSwitchThreadStopping();
// Wakes the thread, waits until it has ended, then forgets the event. From
// the thread itself (a host that stops in its callback) it does not wait.
bool DrvStopSwitchThread(HANDLE thread);
// The multimedia timer's milliseconds in nanoseconds, computed in 64 bits.
void GetSystemTimeNs(ASIOTimeStamp* stamp);

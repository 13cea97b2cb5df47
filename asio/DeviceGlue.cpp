// The device glue: each function selects the device it needs and sends one
// or a few control commands through the process's CDrvControl.

#include "asio/DeviceGlue.h"

#include <atomic>
#include <new>

#include <mmsystem.h>

#include "devaccess/DrvControl.h"

CDrvControl* g_pDrvControl = nullptr;
DrvStatus* g_pDrvStatus = nullptr;
uint64_t g_clientToken = 0;
HANDLE g_hSwitchEvent = nullptr;

namespace {

constexpr SIZE_T kSwitchThreadStack = 4096;

std::atomic<bool> g_switchThreadStop{false};
DWORD g_switchThreadId = 0;

void DeleteDrvControl()
{
    g_pDrvControl->CloseAll();
    delete g_pDrvControl;
    g_pDrvControl = nullptr;
}

uint32_t DeviceOf(int32_t channel)
{
    return static_cast<uint32_t>(channel) / ASIO_CHANNELS_PER_DEVICE;
}

} // namespace

bool DrvOpen()
{
    if (g_pDrvControl != nullptr) {
        return false; // the process's devices are open already
    }
    g_pDrvControl = new (std::nothrow) CDrvControl();
    if (g_pDrvControl == nullptr) {
        return false;
    }
    if (g_pDrvControl->Open() == 0) {
        DeleteDrvControl();
        return false;
    }
    g_pDrvControl->Select(0);
    if (g_pDrvControl->IsAsioBusy() != 0) {
        DeleteDrvControl();
        return false;
    }
    uint64_t token = 0;
    uint64_t address = 0;
    g_pDrvControl->MapAsioStatus(1, &token, &address);
    if (address == 0) {
        DeleteDrvControl();
        return false;
    }
    g_clientToken = token;
    g_pDrvStatus = reinterpret_cast<DrvStatus*>(static_cast<uintptr_t>(address));
    return true;
}

void DrvClose()
{
    if (g_pDrvControl == nullptr) {
        return;
    }
    g_pDrvControl->Select(0);
    uint64_t address = reinterpret_cast<uintptr_t>(g_pDrvStatus);
    g_pDrvControl->MapAsioStatus(0, &g_clientToken, &address);
    g_pDrvStatus = nullptr;
    DeleteDrvControl();
}

int32_t DrvGetDeviceCount()
{
    // With interfaces held, Open only counts them.
    return g_pDrvControl == nullptr ? 0 : g_pDrvControl->Open();
}

int32_t DrvGetBufferSize()
{
    if (g_pDrvControl == nullptr) {
        return 0;
    }
    g_pDrvControl->Select(0);
    return static_cast<int32_t>(g_pDrvControl->GetLatency());
}

int32_t DrvGetBufferNumber()
{
    if (g_pDrvControl == nullptr) {
        return 0;
    }
    g_pDrvControl->Select(0);
    return static_cast<int32_t>(g_pDrvControl->GetBufferNumber());
}

int32_t DrvGetSampleRate()
{
    return g_pDrvStatus == nullptr ? 0 : static_cast<int32_t>(g_pDrvStatus->sampleRate);
}

uint32_t DrvGetCurrentHalf()
{
    return g_pDrvStatus == nullptr ? 0 : g_pDrvStatus->asioHalf & 1;
}

void DrvClearStatusFlag()
{
    if (g_pDrvStatus != nullptr) {
        g_pDrvStatus->periodCounter = 0;
    }
}

bool DrvAllocAsioMemory(uint64_t* address, uint32_t bytesPerDevice)
{
    if (g_pDrvControl == nullptr) {
        return false;
    }
    g_pDrvControl->Select(0);
    const uint32_t bytes = bytesPerDevice * static_cast<uint32_t>(DrvGetDeviceCount());
    return g_pDrvControl->AllocAsioMemory(address, bytes, &g_clientToken) != FALSE;
}

void DrvSetChannelBuffer(uint32_t direction, int32_t channel, uint32_t half, uint64_t address)
{
    if (g_pDrvControl == nullptr) {
        return;
    }
    g_pDrvControl->Select(static_cast<int>(DeviceOf(channel)));
    g_pDrvControl->SetAsioBuffer(
        direction, static_cast<uint32_t>(channel) % ASIO_CHANNELS_PER_DEVICE, half,
        reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), &g_clientToken);
}

bool DrvSetSampleRate(uint32_t rate)
{
    for (int32_t d = 0; g_pDrvControl != nullptr && d < DrvGetDeviceCount(); ++d) {
        g_pDrvControl->Select(d);
        g_pDrvControl->SetAsioSampleRate(rate);
    }
    return true;
}

bool DrvStartChannels(bool on, int32_t inputCount, const int32_t* inputs, int32_t outputCount,
                      const int32_t* outputs)
{
    if (g_pDrvControl == nullptr) {
        return true;
    }
    uint32_t inputMask = 0;
    uint32_t outputMask = 0;
    for (int32_t i = 0; i < inputCount; ++i) {
        inputMask |= 1u << (static_cast<uint32_t>(inputs[i]) % 32);
    }
    for (int32_t i = 0; i < outputCount; ++i) {
        outputMask |= 1u << (static_cast<uint32_t>(outputs[i]) % 32);
    }
    for (int32_t d = 0; d < DrvGetDeviceCount(); ++d) {
        const uint32_t shift = static_cast<uint32_t>(d) * ASIO_CHANNELS_PER_DEVICE;
        const uint32_t deviceInputs = shift < 32 ? (inputMask >> shift) & 0xF : 0;
        const uint32_t deviceOutputs = shift < 32 ? (outputMask >> shift) & 0xF : 0;
        if (deviceInputs == 0 && deviceOutputs == 0) {
            continue;
        }
        g_pDrvControl->Select(d);
        g_pDrvControl->StartAsioChannels(deviceOutputs, deviceInputs, on ? 1 : 0);
    }
    return true;
}

void DrvOutputReady(uint32_t half, uint32_t started)
{
    for (int32_t d = 0; g_pDrvControl != nullptr && d < DrvGetDeviceCount(); ++d) {
        g_pDrvControl->Select(d);
        g_pDrvControl->AsioOutputReady(half, started);
    }
}

HANDLE DrvStartSwitchThread(LPTHREAD_START_ROUTINE routine)
{
    if (g_pDrvControl == nullptr) {
        return nullptr;
    }
    g_switchThreadStop = false;
    g_hSwitchEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (g_hSwitchEvent == nullptr) {
        return nullptr;
    }
    HANDLE thread =
        CreateThread(nullptr, kSwitchThreadStack, routine, g_hSwitchEvent, 0, &g_switchThreadId);
    if (thread == nullptr) {
        CloseHandle(g_hSwitchEvent);
        g_hSwitchEvent = nullptr;
        return nullptr;
    }
    SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    g_pDrvControl->Select(0);
    if (!g_pDrvControl->SetAsioEvent(g_hSwitchEvent)) {
        // The driver never signals this event: the thread is woken to end.
        DrvStopSwitchThread(thread);
        return nullptr;
    }
    return thread;
}

bool DrvSwitchThreadStopping()
{
    return g_switchThreadStop;
}

bool DrvStopSwitchThread(HANDLE thread)
{
    if (g_hSwitchEvent == nullptr) {
        return false;
    }
    g_switchThreadStop = true;
    SetEvent(g_hSwitchEvent);
    if (thread != nullptr) {
        if (g_switchThreadId != GetCurrentThreadId()) {
            WaitForSingleObject(thread, INFINITE);
        }
        CloseHandle(thread);
    }
    bool unregistered = false;
    if (g_pDrvControl != nullptr) {
        g_pDrvControl->Select(0);
        unregistered = g_pDrvControl->SetAsioEvent(nullptr) != FALSE;
    }
    CloseHandle(g_hSwitchEvent);
    g_hSwitchEvent = nullptr;
    return unregistered;
}

void GetSystemTimeNs(ASIOTimeStamp* stamp)
{
    const uint64_t ns = static_cast<uint64_t>(timeGetTime()) * 1000000u;
    stamp->hi = static_cast<uint32_t>(ns >> 32);
    stamp->lo = static_cast<uint32_t>(ns);
}

// The engine as the device object builds it, over the simulated USB device
// and the machine's registry: a function device attached to the device's
// physical device object, the engine in a zeroed pool block beside its
// stream memory, Construct, Init with the settings the device's driver key
// holds, Destroy. Every test and benchmark of the engine builds its engine
// here.
#pragma once

#include "USBdrv/engine/UsbCommon.h"

#include <sim/clock.h>
#include <sim/registry_store.h>
#include <sim/usb_device.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The engine hands the device object to its call-outs; until the device
// area defines it, the rig's is an empty record of that type.
struct CDrvDevice
{
};

class CEngineDevice
{
    // First, so that the status block's reference can be bound into it.
    uint8_t* m_streamMemory;

public:
    // Plugs the device in (when it is not) and constructs the engine over it.
    CEngineDevice();
    ~CEngineDevice();
    CEngineDevice(const CEngineDevice&) = delete;
    CEngineDevice& operator=(const CEngineDevice&) = delete;

    // Init, as the device's start runs it (constructing the engine again
    // after a Stop): configured, the rate set, zero bandwidth, nothing
    // streams. A result other than STATUS_SUCCESS is Init's.
    NTSTATUS Start();
    // Destroy, as the device's teardown runs it; the destructor does it too.
    void Stop();

    // A new device after an unplug; the engine must be stopped. The function
    // device stays attached over an unplugged device, as after a surprise
    // removal, until then.
    void PlugIn();

    // The call-outs the device object fills in, from now and after every
    // construction.
    void UseCallOuts(const UsbCommonCallOuts* callOuts);

    // The streams on and off as the audio driver's start and stop ask;
    // success while the streams run afterwards.
    NTSTATUS StartStreaming();
    // Transfers the engine has in flight in a direction.
    LONG Pending(uint32_t direction);
    // Transfers the device holds queued on an endpoint.
    static uint32_t DeviceQueued(bool capture);
    static void AdvanceMs(int64_t ms) { sim::Advance(std::chrono::milliseconds(ms)); }

    // The settings value in the device's driver key, as the panel last saved it.
    std::wstring SettingsKeyPath() const;
    void StoreValue(uint32_t type, const std::vector<uint8_t>& bytes);
    void StoreBlock(const DrvSetBlock& block);
    // The driver's defaults with this rate, latency and buffer number.
    void StoreSettings(uint32_t rate, uint32_t latency, uint32_t bufferNumber);
    bool StoredBlock(DrvSetBlock* block) const;
    static DrvSetBlock Defaults();
    static std::vector<uint8_t> Bytes(const DrvSetBlock& block);
    // Keeps the registry in a fresh state folder, removed at the end.
    bool UseRegistryFolder();

    // SET_CUR requests of the sampling frequency, as (endpoint, rate).
    static std::vector<std::pair<USHORT, ULONG>> RateRequests();

    CUsbCommon& m_engine;
    DrvStatus& m_status;
    PDEVICE_OBJECT m_pdo = nullptr;
    // What the engine sends its USB requests to: the device below the
    // function device.
    PDEVICE_OBJECT m_lowerDevice = nullptr;

private:
    void Construct();
    void ReleaseDevice();

    CDrvDevice m_device;
    const UsbCommonCallOuts* m_callOuts = nullptr;
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_functionDevice = nullptr;
    bool m_constructed = false;
    std::string m_folder;
};

#include "devaccess/tests/ControlDriverSide.h"

#include "shared/DrvSetBlock.h"
#include "USBdrv/engine/EngineLayout.h"
#include "USBdrv/pnp/tests/DriverRig.h"

#include <sim/driver_unload.h>
#include <sim/pnp.h>

#include <mutex>

namespace devtest {
namespace {

std::mutex g_tapLock;
std::vector<DrvCommand> g_requests;
PDRIVER_DISPATCH g_dispatch = nullptr;

// Keeps the record as the client sent it, then lets the driver have it.
NTSTATUS TapDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_DRV_CONTROL &&
        stack->Parameters.DeviceIoControl.InputBufferLength >= sizeof(DrvCommand)) {
        std::lock_guard<std::mutex> lock(g_tapLock);
        g_requests.push_back(*static_cast<const DrvCommand*>(irp->AssociatedIrp.SystemBuffer));
    }
    return g_dispatch(device, irp);
}

CUsbCommon* Engine()
{
    return drvtest::Engine();
}

} // namespace

void PlugInRealDevice()
{
    {
        std::lock_guard<std::mutex> lock(g_tapLock);
        g_requests.clear();
    }
    drvtest::InstallDrivers(true);
    drvtest::PlugIn();
    PDRIVER_OBJECT driver = sim::LoadedDriver(drvtest::kService);
    g_dispatch = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &TapDeviceControl;
}

void UnplugRealDevice()
{
    drvtest::Unplug();
}

bool RealDevicePlugged()
{
    return drvtest::Plugged();
}

int RealDeviceHandles()
{
    sim::DeviceNodeInfo info;
    return sim::DeviceNodeOf(drvtest::UsbPdo(), &info) ? info.openHandles : 0;
}

bool RealDeviceInTree()
{
    sim::DeviceNodeInfo info;
    return sim::DeviceNodeOf(drvtest::UsbPdo(), &info);
}

std::vector<DrvCommand> RealRequests()
{
    std::lock_guard<std::mutex> lock(g_tapLock);
    return g_requests;
}

bool ChannelEnabled(int kind, int direction, int channel)
{
    return Engine()->IsChannelEnabled(static_cast<DrvClientKind>(kind),
                                      static_cast<uint32_t>(direction),
                                      static_cast<uint32_t>(channel)) != 0;
}

const void* AsioBufferEntry(int direction, int channel, int half)
{
    return Engine()
        ->m_clientBuffers[ClientBufferIndex(DrvClientKind::ASIO, static_cast<uint32_t>(direction),
                                            static_cast<uint32_t>(channel),
                                            static_cast<uint32_t>(half))]
        .address;
}

bool EventSlotHeld(int slot)
{
    return drvtest::Device()->m_events[slot] != nullptr;
}

bool StatusSlotMapped(int slot)
{
    return ::StatusSlotMapped(drvtest::FdoExtension()->statusStore,
                              static_cast<DrvStatusSlot>(slot));
}

std::uint32_t Latency()
{
    return Engine()->GetLatency();
}

std::uint32_t SampleRate()
{
    return Engine()->GetSampleRate(0);
}

std::uint32_t BufferNumber()
{
    return Engine()->m_settings.bufferNumber;
}

bool StreamsRunning()
{
    return Engine()->StreamObjectExists();
}

void EngineSettings(void* block)
{
    RtlCopyMemory(block, &Engine()->m_settings, sizeof(DrvSetBlock));
}

void StoreBufferNumber(std::uint32_t bufferNumber)
{
    Engine()->m_settings.bufferNumber = bufferNumber;
}

std::vector<std::wstring> UnloadRequests()
{
    return sim::UnloadDriverRequests();
}

} // namespace devtest

#include "USBdrv/pnp/tests/DriverRig.h"

#include "shared/DrvControlGuid.h"
#include "USBdrv/pnp/DrvPnp.h"
#include "USBdrv/pnp/tests/AudioSide.h"

#include <sim/debug_output.h>
#include <sim/device_links.h>
#include <sim/io.h>
#include <sim/pnp.h>
#include <sim/registry.h>
#include <sim/usb_device.h>

namespace drvtest {
namespace {

AudioSideKnobs g_knobs;
std::wstring g_linkedPath;
size_t g_debugLinesTaken = 0;

// The simulated USB bus's instance path of the device (AddDevice runs
// inside the PnP manager, whose tree is not readable from there).
constexpr wchar_t kUsbInstancePath[] = L"USB\\VID_5157&PID_0005\\5&2f1c3a9&0&1";

// The PnP manager keeps the device's registry keys from installation; the
// stand-in learns them when the driver meets the device.
NTSTATUS RigAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    sim::SetDeviceRegistryPath(pdo, kUsbInstancePath);
    return DrvAddDevice(driver, pdo);
}

NTSTATUS RigDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    const NTSTATUS status = DriverEntry(driver, registryPath);
    if (NT_SUCCESS(status)) {
        driver->DriverExtension->AddDevice = &RigAddDevice;
    }
    return status;
}

// CreateFileW opens an enabled interface by its path; the stand-in's I/O
// path needs the link to name the device.
void LinkControlInterface()
{
    if (!g_linkedPath.empty()) {
        sim::RemoveDeviceLink(g_linkedPath);
        g_linkedPath.clear();
    }
    for (const sim::DeviceInterfaceInfo& info :
         sim::DeviceInterfaces(GUID_DEVINTERFACE_DRVCONTROL)) {
        if (info.enabled) {
            g_linkedPath = L"\\\\?\\" + info.symbolicLink.substr(4);
            sim::AddDeviceLink(g_linkedPath, info.pdo);
        }
    }
}

NTSTATUS SignalSent(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

AudioSideKnobs& Knobs()
{
    return g_knobs;
}

void InstallDrivers(bool withAudioSide)
{
    g_knobs = AudioSideKnobs{};
    g_linkedPath.clear();
    g_debugLinesTaken = 0;
    ForgetAudioSide();
    // As the package's installation describes the driver: version 1.3.0.0.
    sim::RegisterDriver({kService,
                         &RigDriverEntry,
                         {L"USB\\VID_5157&PID_0005"},
                         L"BRISOVA",
                         L"BRISOVA",
                         L"q57mz Controller driver",
                         uint64_t{1} << 48 | uint64_t{3} << 32});
    if (withAudioSide) {
        sim::RegisterDriver({kAudioService, &AudioSideDriverEntry, {L"BRISOVA\\q57mz_01"}});
    }
}

PDEVICE_OBJECT PlugIn()
{
    PDEVICE_OBJECT pdo = sim::PlugInUsbAudioDevice();
    LinkControlInterface();
    return pdo;
}

void Unplug()
{
    sim::UnplugUsbAudioDevice();
    LinkControlInterface();
}

bool Plugged()
{
    return sim::UsbAudioDevicePresent();
}

PDEVICE_OBJECT UsbPdo()
{
    return sim::UsbAudioPdo();
}

PDEVICE_OBJECT Fdo()
{
    PDEVICE_OBJECT pdo = sim::UsbAudioPdo();
    if (pdo == nullptr) {
        return nullptr;
    }
    PDEVICE_OBJECT above = pdo->AttachedDevice;
    return above != nullptr && above->DriverObject == sim::LoadedDriver(kService) ? above : nullptr;
}

DrvFdoExtension* FdoExtension()
{
    PDEVICE_OBJECT fdo = Fdo();
    return fdo != nullptr ? static_cast<DrvFdoExtension*>(fdo->DeviceExtension) : nullptr;
}

PDEVICE_OBJECT Child()
{
    DrvFdoExtension* extension = FdoExtension();
    return extension != nullptr && extension->childCount > 0 ? extension->children[0] : nullptr;
}

CDrvDevice* Device()
{
    DrvFdoExtension* extension = FdoExtension();
    return extension != nullptr ? extension->drvDevice : nullptr;
}

CUsbCommon* Engine()
{
    CDrvDevice* device = Device();
    return device != nullptr ? device->m_pUsbCommon : nullptr;
}

std::wstring ControlPath()
{
    LinkControlInterface();
    return g_linkedPath;
}

NTSTATUS SendRequest(PDEVICE_OBJECT target, UCHAR major, UCHAR minor,
                     const IO_STACK_LOCATION& parameters, NTSTATUS initialStatus,
                     ULONG_PTR* information, ULONG_PTR initialInformation)
{
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    irp->IoStatus.Status = initialStatus;
    irp->IoStatus.Information = initialInformation;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    next->Parameters = parameters.Parameters;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, &SignalSent, &done, TRUE, TRUE, TRUE);
    IoCallDriver(target, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = irp->IoStatus.Status;
    if (information != nullptr) {
        *information = irp->IoStatus.Information;
    }
    IoFreeIrp(irp);
    return status;
}

NTSTATUS SendPnp(PDEVICE_OBJECT target, UCHAR minor, const IO_STACK_LOCATION& parameters,
                 ULONG_PTR* information, ULONG_PTR initialInformation)
{
    return SendRequest(target, IRP_MJ_PNP, minor, parameters, STATUS_NOT_SUPPORTED, information,
                       initialInformation);
}

std::string TakeDebugOutput()
{
    const std::vector<sim::DebugLine> lines = sim::DebugLines();
    std::string text;
    for (size_t i = g_debugLinesTaken; i < lines.size(); ++i) {
        text += lines[i].text + "\n";
    }
    g_debugLinesTaken = lines.size();
    return text;
}

} // namespace drvtest

#include "devaccess/tests/PeerInterfaces.h"

#include <wdm.h>

#include <initguid.h>

#include "shared/DrvCommand.h"
#include "shared/DrvControlGuid.h"

#include <sim/pnp.h>

#include <atomic>
#include <string>
#include <vector>

namespace devtest {
namespace {

constexpr wchar_t kPeerDeviceId[] = L"ROOT\\Q57PEER";
constexpr int kMaxPeers = 16;

struct Peer
{
    PeerSpec spec;
    PDEVICE_OBJECT pdo;
    std::atomic<std::uint32_t> requests{0};
};

struct Extension
{
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    UNICODE_STRING interfaceName;
    Peer* peer;
};

Peer g_peers[kMaxPeers];
int g_peerCount = 0;

Extension* ExtensionOf(PDEVICE_OBJECT device)
{
    return static_cast<Extension*>(device->DeviceExtension);
}

NTSTATUS PassDown(Extension* extension, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lower, irp);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    Extension* extension = ExtensionOf(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        IoSetDeviceInterfaceState(&extension->interfaceName, TRUE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(extension, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        IoSetDeviceInterfaceState(&extension->interfaceName, FALSE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(extension, irp);
    case IRP_MN_REMOVE_DEVICE: {
        RtlFreeUnicodeString(&extension->interfaceName);
        irp->IoStatus.Status = STATUS_SUCCESS;
        const NTSTATUS status = PassDown(extension, irp);
        IoDetachDevice(extension->lower);
        IoDeleteDevice(extension->self);
        return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE: irp->IoStatus.Status = STATUS_SUCCESS; return PassDown(extension, irp);
    default: return PassDown(extension, irp);
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ExtensionOf(device)->lower, irp);
}

NTSTATUS DispatchFile(PDEVICE_OBJECT device, PIRP irp)
{
    const Peer* peer = ExtensionOf(device)->peer;
    const bool create = IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE;
    return Complete(irp,
                    create && peer->spec.answer == PeerAnswer::FailOpen ? STATUS_ACCESS_DENIED
                                                                        : STATUS_SUCCESS,
                    0);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp)
{
    Peer* peer = ExtensionOf(device)->peer;
    ++peer->requests;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* record = static_cast<DrvCommand*>(irp->AssociatedIrp.SystemBuffer);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_DRV_CONTROL ||
        stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(DrvCommand) ||
        stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(DrvCommand) ||
        peer->spec.answer != PeerAnswer::Version) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    if (record->commandClass == DRVCLASS_DRIVER && record->command == DRVCMD_DRIVER_IDENTIFY) {
        record->versionMajor = peer->spec.major;
        record->versionMinor = peer->spec.minor;
    } else if (record->commandClass == DRVCLASS_PANEL &&
               record->command == DRVCMD_PANEL_GET_LATENCY) {
        record->latency = peer->spec.latency;
    } else {
        return Complete(irp, STATUS_INVALID_PARAMETER, sizeof(DrvCommand));
    }
    return Complete(irp, STATUS_SUCCESS, sizeof(DrvCommand));
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    const NTSTATUS status =
        IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Extension* extension = ExtensionOf(fdo);
    *extension = Extension{};
    extension->self = fdo;
    extension->peer = &g_peers[g_peerCount - 1]; // the one being plugged in
    IoRegisterDeviceInterface(pdo, &GUID_DEVINTERFACE_DRVCONTROL, nullptr,
                              &extension->interfaceName);
    extension->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = &AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    driver->MajorFunction[IRP_MJ_CREATE] = &DispatchFile;
    driver->MajorFunction[IRP_MJ_CLEANUP] = &DispatchFile;
    driver->MajorFunction[IRP_MJ_CLOSE] = &DispatchFile;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchControl;
    return STATUS_SUCCESS;
}

} // namespace

void InstallPeerDriver()
{
    g_peerCount = 0;
    sim::RegisterDriver({L"q57peer", &DriverEntry, {kPeerDeviceId}});
}

int PlugInPeer(const PeerSpec& spec)
{
    Peer& peer = g_peers[g_peerCount++];
    peer.spec = spec;
    peer.requests = 0;
    sim::RootDeviceSpec root;
    root.deviceId = kPeerDeviceId;
    root.instanceId = std::to_wstring(g_peerCount - 1);
    root.hardwareIds = {kPeerDeviceId};
    peer.pdo = sim::PlugInRootDevice(root);
    return g_peerCount - 1;
}

void UnplugPeers()
{
    for (int i = 0; i < g_peerCount; ++i) {
        sim::DeviceNodeInfo info;
        if (sim::DeviceNodeOf(g_peers[i].pdo, &info)) {
            sim::UnplugRootDevice(g_peers[i].pdo);
        }
    }
    g_peerCount = 0;
}

int PeerHandles(int peer)
{
    sim::DeviceNodeInfo info;
    return sim::DeviceNodeOf(g_peers[peer].pdo, &info) ? info.openHandles : 0;
}

std::uint32_t PeerRequests(int peer)
{
    return g_peers[peer].requests;
}

} // namespace devtest

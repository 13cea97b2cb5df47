#include "devaccess/tests/PeerInterfaces.h"

#include <wdm.h>

#include <initguid.h>

#include "shared/DrvCommand.h"
#include "shared/DrvControlGuid.h"

#include <sim/interface_driver.h>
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

Peer g_peers[kMaxPeers];
int g_peerCount = 0;

Peer* PeerOf(PDEVICE_OBJECT device)
{
    return static_cast<Peer*>(sim::InterfaceDeviceContext(device));
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchFile(PDEVICE_OBJECT device, PIRP irp)
{
    const Peer* peer = PeerOf(device);
    const bool create = IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE;
    return Complete(irp,
                    create && peer->spec.answer == PeerAnswer::FailOpen ? STATUS_ACCESS_DENIED
                                                                        : STATUS_SUCCESS,
                    0);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp)
{
    Peer* peer = PeerOf(device);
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

const sim::InterfaceDriver kPeerDriver{L"q57peer", kPeerDeviceId, 0, &DispatchFile,
                                       &DispatchControl};

} // namespace

void InstallPeerDriver()
{
    g_peerCount = 0;
    sim::RegisterInterfaceDriver(kPeerDriver);
}

int PlugInPeer(const PeerSpec& spec)
{
    Peer& peer = g_peers[g_peerCount++];
    peer.spec = spec;
    peer.requests = 0;
    sim::InterfaceDeviceSpec device;
    device.instanceId = std::to_wstring(g_peerCount - 1);
    device.interfaces = {{GUID_DEVINTERFACE_DRVCONTROL}};
    device.context = &peer;
    peer.pdo = sim::PlugInInterfaceDevice(kPeerDriver, device);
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

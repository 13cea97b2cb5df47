// The standard answers of a bus driver for the physical device objects of
// a simulated bus, and the root bus the PnP manager enumerates itself.
#include "pnp_state.h"

#include <sim/pool.h>
#include <sim/verifier.h>

#include <map>

namespace km {
namespace {

constexpr ULONG kIdTag = sim::PoolTag("PnId");

struct BusDevice
{
    BusDeviceIdentity identity;
    bool gone = false;
};

std::mutex g_busLock;
std::map<const DEVICE_OBJECT*, BusDevice> g_busDevices;

bool IdentityOf(PDEVICE_OBJECT pdo, BusDevice* device)
{
    std::lock_guard<std::mutex> lock(g_busLock);
    auto found = g_busDevices.find(pdo);
    if (found == g_busDevices.end()) {
        return false;
    }
    *device = found->second;
    return true;
}

// A paged-pool multi-string of `strings`, ending in two zeros; NULL for none.
PWCHAR MultiString(const std::vector<std::wstring>& strings)
{
    if (strings.empty()) {
        return nullptr;
    }
    size_t length = 1;
    for (const std::wstring& text : strings) {
        length += text.size() + 1;
    }
    auto* buffer =
        static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, length * sizeof(WCHAR), kIdTag));
    if (buffer == nullptr) {
        return nullptr;
    }
    PWCHAR next = buffer;
    for (const std::wstring& text : strings) {
        RtlCopyMemory(next, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        next += text.size() + 1;
    }
    *next = L'\0';
    return buffer;
}

std::vector<std::wstring> IdsOf(const BusDeviceIdentity& identity, BUS_QUERY_ID_TYPE type)
{
    switch (type) {
    case BusQueryDeviceID: return {identity.deviceId};
    case BusQueryInstanceID: return {identity.instanceId};
    case BusQueryHardwareIDs: return identity.hardwareIds;
    case BusQueryCompatibleIDs: return identity.compatibleIds;
    default: return {};
    }
}

void FillCapabilities(const BusDeviceIdentity& identity, PDEVICE_CAPABILITIES capabilities)
{
    capabilities->Removable = identity.removable;
    capabilities->SurpriseRemovalOK = identity.surpriseRemovalOk;
    capabilities->UniqueID = TRUE;
    capabilities->Address = identity.address;
    capabilities->DeviceState[PowerSystemWorking] = PowerDeviceD0;
    for (int state = PowerSystemSleeping1; state < PowerSystemMaximum; ++state) {
        capabilities->DeviceState[state] = PowerDeviceD3;
    }
    capabilities->SystemWake = PowerSystemUnspecified;
    capabilities->DeviceWake = PowerDeviceUnspecified;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS AnswerStrings(PIRP irp, const std::vector<std::wstring>& strings)
{
    if (strings.empty() || strings.front().empty()) {
        return Complete(irp, irp->IoStatus.Status);
    }
    PWCHAR buffer = MultiString(strings);
    if (buffer == nullptr) {
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(buffer);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS AnswerTargetRelation(PDEVICE_OBJECT pdo, PIRP irp)
{
    auto* relations = static_cast<PDEVICE_RELATIONS>(
        ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kIdTag));
    if (relations == nullptr) {
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    ObReferenceObject(pdo);
    relations->Count = 1;
    relations->Objects[0] = pdo;
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    return Complete(irp, STATUS_SUCCESS);
}

} // namespace

void SetBusIdentity(PDEVICE_OBJECT pdo, const BusDeviceIdentity& identity)
{
    std::lock_guard<std::mutex> lock(g_busLock);
    g_busDevices[pdo] = BusDevice{identity};
}

void MarkBusDeviceGone(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> lock(g_busLock);
    auto found = g_busDevices.find(pdo);
    if (found != g_busDevices.end()) {
        found->second.gone = true;
    }
}

void ForgetBusIdentity(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> lock(g_busLock);
    g_busDevices.erase(pdo);
}

void ResetBusIdentities()
{
    std::lock_guard<std::mutex> lock(g_busLock);
    g_busDevices.clear();
}

NTSTATUS DispatchBusPdoPnp(PDEVICE_OBJECT pdo, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    BusDevice device;
    if (!IdentityOf(pdo, &device)) {
        return Complete(irp, irp->IoStatus.Status);
    }
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL: return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_REMOVE_DEVICE:
        Complete(irp, STATUS_SUCCESS);
        // Still on the bus, the object stays for the next enumeration.
        if (device.gone && device.identity.deletePdo != nullptr) {
            device.identity.deletePdo(pdo);
        }
        return STATUS_SUCCESS;
    case IRP_MN_QUERY_ID:
        return AnswerStrings(irp, IdsOf(device.identity, stack->Parameters.QueryId.IdType));
    case IRP_MN_QUERY_DEVICE_TEXT:
        if (stack->Parameters.QueryDeviceText.DeviceTextType != DeviceTextDescription) {
            return Complete(irp, irp->IoStatus.Status);
        }
        return AnswerStrings(irp, {device.identity.description});
    case IRP_MN_QUERY_CAPABILITIES:
        FillCapabilities(device.identity, stack->Parameters.DeviceCapabilities.Capabilities);
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
            return AnswerTargetRelation(pdo, irp);
        }
        return Complete(irp, irp->IoStatus.Status);
    default: return Complete(irp, irp->IoStatus.Status);
    }
}

NTSTATUS DispatchBusPdoPower(PDEVICE_OBJECT pdo, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PoStartNextPowerIrp(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
        if (stack->Parameters.Power.Type == DevicePowerState) {
            PoSetPowerState(pdo, DevicePowerState, stack->Parameters.Power.State);
        }
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_POWER: return Complete(irp, STATUS_SUCCESS);
    default: return Complete(irp, irp->IoStatus.Status);
    }
}

} // namespace km

// ---------------------------------------------------------------- the root bus

namespace {

PDRIVER_OBJECT g_rootBus = nullptr;

NTSTATUS RootBusEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_PNP] = &km::DispatchBusPdoPnp;
    driver->MajorFunction[IRP_MJ_POWER] = &km::DispatchBusPdoPower;
    return STATUS_SUCCESS;
}

void DeleteRootDevice(PDEVICE_OBJECT pdo)
{
    IoDeleteDevice(pdo);
    if (g_rootBus != nullptr && g_rootBus->DeviceObject == nullptr) {
        sim::UnloadDriver(g_rootBus);
        g_rootBus = nullptr;
    }
}

} // namespace

namespace km {

void ResetRootBus()
{
    g_rootBus = nullptr;
}

} // namespace km

namespace sim {

PDEVICE_OBJECT PlugInRootDevice(const RootDeviceSpec& spec)
{
    if (g_rootBus == nullptr &&
        !NT_SUCCESS(LoadDriver(&RootBusEntry, L"\\Driver\\PnpManager", &g_rootBus))) {
        ReportViolation(Rule::SimulationMisuse, "sim::PlugInRootDevice",
                        "the root bus driver did not load");
    }
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(g_rootBus, 0, nullptr, FILE_DEVICE_BUS_EXTENDER,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo))) {
        ReportViolation(Rule::SimulationMisuse, "sim::PlugInRootDevice",
                        "the root bus could not create a device object");
    }
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    km::BusDeviceIdentity identity;
    identity.deviceId = spec.deviceId;
    identity.instanceId = spec.instanceId;
    identity.hardwareIds = spec.hardwareIds;
    identity.compatibleIds = spec.compatibleIds;
    identity.surpriseRemovalOk = spec.surpriseRemovalOk;
    identity.setupClass = spec.setupClass;
    identity.deletePdo = &DeleteRootDevice;
    km::ReportBusDevice(pdo, identity);
    return pdo;
}

void UnplugRootDevice(PDEVICE_OBJECT pdo)
{
    if (!km::ReportBusDeviceGone(pdo)) {
        DeleteRootDevice(pdo);
    }
}

} // namespace sim

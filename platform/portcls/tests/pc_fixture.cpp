#include "pc_fixture.h"

#include <sim/io.h>
#include <sim/stack_requests.h>
#include <wdmguid.h>

#include <cstring>

namespace pctest {

namespace {

VOID NTAPI PutAdapter(PDMA_ADAPTER adapter)
{
    ExFreePool(adapter);
}

PVOID NTAPI AllocateCommon(PDMA_ADAPTER, ULONG length, PPHYSICAL_ADDRESS physical, BOOLEAN)
{
    PVOID buffer = ExAllocatePoolWithTag(NonPagedPool, length, 0x6d436350);
    if (buffer) {
        physical->QuadPart = reinterpret_cast<LONGLONG>(buffer);
    }
    return buffer;
}

VOID NTAPI FreeCommon(PDMA_ADAPTER, ULONG, PHYSICAL_ADDRESS, PVOID buffer, BOOLEAN)
{
    ExFreePool(buffer);
}

DMA_OPERATIONS g_operations = [] {
    DMA_OPERATIONS operations{};
    operations.Size = sizeof operations;
    operations.PutDmaAdapter = PutAdapter;
    operations.AllocateCommonBuffer = AllocateCommon;
    operations.FreeCommonBuffer = FreeCommon;
    return operations;
}();

PDMA_ADAPTER NTAPI GetAdapter(PVOID, PDEVICE_DESCRIPTION, PULONG mapRegisters)
{
    auto* adapter = static_cast<PDMA_ADAPTER>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(DMA_ADAPTER), 0x61446350));
    adapter->Version = 1;
    adapter->Size = sizeof(DMA_ADAPTER);
    adapter->DmaOperations = &g_operations;
    *mapRegisters = 16;
    return adapter;
}

VOID NTAPI NoReference(PVOID) {}

NTSTATUS BusPnp(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE: status = STATUS_SUCCESS; break;
    case IRP_MN_QUERY_INTERFACE:
        if (IsEqualGUID(*stack->Parameters.QueryInterface.InterfaceType,
                        GUID_BUS_INTERFACE_STANDARD)) {
            auto* bus = reinterpret_cast<BUS_INTERFACE_STANDARD*>(
                stack->Parameters.QueryInterface.Interface);
            std::memset(bus, 0, sizeof *bus);
            bus->Size = sizeof *bus;
            bus->Version = 1;
            bus->InterfaceReference = NoReference;
            bus->InterfaceDereference = NoReference;
            bus->GetDmaAdapter = GetAdapter;
            status = STATUS_SUCCESS;
        }
        break;
    default: break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS BusPower(PDEVICE_OBJECT, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS BusEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_PNP] = BusPnp;
    driver->MajorFunction[IRP_MJ_POWER] = BusPower;
    return STATUS_SUCCESS;
}

} // namespace

void ProbeAdapterTest::SetUp()
{
    RtlZeroMemory(&g_probeLog, sizeof g_probeLog);
    g_probeLog.consumeInService = TRUE;
    ASSERT_EQ(sim::LoadDriver(BusEntry, L"\\Driver\\q57pcbus", &m_busDriver), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(m_busDriver, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &m_pdo),
              STATUS_SUCCESS);
    m_pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    ASSERT_EQ(sim::LoadDriver(ProbeDriverEntry, L"\\Driver\\q57pcprobe", &m_driver),
              STATUS_SUCCESS);
    ASSERT_EQ(m_driver->DriverExtension->AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
    m_fdo = m_pdo->AttachedDevice;
    ASSERT_NE(m_fdo, nullptr);
    ASSERT_EQ(SendPnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
}

void ProbeAdapterTest::TearDown()
{
    if (!m_removed && m_fdo) {
        RemoveAdapter();
    }
    if (m_pdo) {
        IoDeleteDevice(m_pdo);
    }
    if (m_driver) {
        sim::UnloadDriver(m_driver);
    }
    if (m_busDriver) {
        sim::UnloadDriver(m_busDriver);
    }
}

NTSTATUS ProbeAdapterTest::SendPnp(UCHAR minor)
{
    return sim::SendPnpRequest(m_fdo, minor);
}

NTSTATUS ProbeAdapterTest::SendDevicePower(DEVICE_POWER_STATE state)
{
    return sim::SendDevicePowerRequest(m_fdo, state);
}

void ProbeAdapterTest::RemoveAdapter()
{
    EXPECT_EQ(SendPnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    m_removed = true;
}

KSDATARANGE_AUDIO PcmRange(ULONG minRate, ULONG maxRate)
{
    KSDATARANGE_AUDIO range{};
    range.DataRange.FormatSize = sizeof range;
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    range.MaximumChannels = 2;
    range.MinimumBitsPerSample = 16;
    range.MaximumBitsPerSample = 16;
    range.MinimumSampleFrequency = minRate;
    range.MaximumSampleFrequency = maxRate;
    return range;
}

} // namespace pctest

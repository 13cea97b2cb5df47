#include "pc_fixture.h"

#include <sim/io.h>
#include <sim/stack_requests.h>
#include <sim/test_bus.h>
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

NTSTATUS AnswerQueryInterface(PIO_STACK_LOCATION stack, NTSTATUS status)
{
    if (!IsEqualGUID(*stack->Parameters.QueryInterface.InterfaceType,
                     GUID_BUS_INTERFACE_STANDARD)) {
        return status;
    }
    auto* bus =
        reinterpret_cast<BUS_INTERFACE_STANDARD*>(stack->Parameters.QueryInterface.Interface);
    std::memset(bus, 0, sizeof *bus);
    bus->Size = sizeof *bus;
    bus->Version = 1;
    bus->InterfaceReference = NoReference;
    bus->InterfaceDereference = NoReference;
    bus->GetDmaAdapter = GetAdapter;
    return STATUS_SUCCESS;
}

} // namespace

void ProbeAdapterTest::SetUp()
{
    RtlZeroMemory(&g_probeLog, sizeof g_probeLog);
    g_probeLog.consumeInService = TRUE;
    ASSERT_EQ(sim::CreateTestBus(L"\\Driver\\q57pcbus", {AnswerQueryInterface, nullptr}, &m_bus),
              STATUS_SUCCESS);
    m_pdo = m_bus.pdo;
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
    if (m_driver) {
        sim::UnloadDriver(m_driver);
    }
    sim::DestroyTestBus(&m_bus);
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

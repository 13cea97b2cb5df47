// The emulated DMA adapter the child's standard bus interface hands out:
// common buffers and map registers are plain non-paged pool, logical
// addresses are 0, and scatter-gather lists are not offered. One static
// adapter serves every caller.

#include "USBdrv/child/ChildDevice.h"

#include "USBdrv/PoolTags.h"

namespace {

constexpr ULONG EMU_MAP_REGISTER_BYTES = 4096;
constexpr ULONG EMU_MAX_MAP_REGISTERS = 16;

// The map-register block of the adapter channel in use, until the channel
// or its registers are freed. Common buffers are their callers' alone.
PVOID volatile g_EmulatedMapRegisters = nullptr;

VOID NTAPI EmuPutDmaAdapter(PDMA_ADAPTER) {}

PVOID NTAPI EmuAllocateCommonBuffer(PDMA_ADAPTER, ULONG length, PPHYSICAL_ADDRESS logicalAddress,
                                    BOOLEAN)
{
    logicalAddress->QuadPart = 0;
    if (length == 0) {
        return nullptr;
    }
    return ExAllocatePoolWithTag(NonPagedPoolNx, length, POOLTAG_DMA_COMMON);
}

VOID NTAPI EmuFreeCommonBuffer(PDMA_ADAPTER, ULONG, PHYSICAL_ADDRESS, PVOID virtualAddress, BOOLEAN)
{
    if (virtualAddress != nullptr) {
        ExFreePoolWithTag(virtualAddress, POOLTAG_DMA_COMMON);
    }
}

void FreeMapBlock(PVOID block)
{
    if (block != nullptr) {
        ExFreePoolWithTag(block, POOLTAG_DMA_MAP);
    }
}

// The execution routine's answer says who keeps the registers: the
// channel (freed with FreeAdapterChannel), the caller (FreeMapRegisters),
// or nobody.
NTSTATUS NTAPI EmuAllocateAdapterChannel(PDMA_ADAPTER, PDEVICE_OBJECT deviceObject,
                                         ULONG mapRegisters, PDRIVER_CONTROL executionRoutine,
                                         PVOID context)
{
    if (mapRegisters == 0 || mapRegisters > EMU_MAX_MAP_REGISTERS) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID block = ExAllocatePoolWithTag(NonPagedPoolNx, mapRegisters * EMU_MAP_REGISTER_BYTES,
                                        POOLTAG_DMA_MAP);
    if (block == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // One channel at a time, as the adapter has one.
    if (InterlockedCompareExchangePointer(&g_EmulatedMapRegisters, block, nullptr) != nullptr) {
        FreeMapBlock(block);
        return STATUS_UNSUCCESSFUL;
    }
    const IO_ALLOCATION_ACTION action =
        executionRoutine(deviceObject, deviceObject->CurrentIrp, block, context);
    if (action != KeepObject) {
        InterlockedCompareExchangePointer(&g_EmulatedMapRegisters, nullptr, block);
        if (action == DeallocateObject) {
            FreeMapBlock(block);
        }
    }
    return STATUS_SUCCESS;
}

BOOLEAN NTAPI EmuFlushAdapterBuffers(PDMA_ADAPTER, PMDL, PVOID, PVOID, ULONG, BOOLEAN)
{
    return TRUE;
}

VOID NTAPI EmuFreeAdapterChannel(PDMA_ADAPTER)
{
    FreeMapBlock(InterlockedExchangePointer(&g_EmulatedMapRegisters, nullptr));
}

VOID NTAPI EmuFreeMapRegisters(PDMA_ADAPTER, PVOID mapRegisterBase, ULONG)
{
    if (mapRegisterBase == nullptr) {
        return;
    }
    InterlockedCompareExchangePointer(&g_EmulatedMapRegisters, nullptr, mapRegisterBase);
    FreeMapBlock(mapRegisterBase);
}

PHYSICAL_ADDRESS NTAPI EmuMapTransfer(PDMA_ADAPTER, PMDL, PVOID, PVOID, PULONG, BOOLEAN)
{
    PHYSICAL_ADDRESS address;
    address.QuadPart = 0;
    return address;
}

ULONG NTAPI EmuNoCount(PDMA_ADAPTER)
{
    return 0;
}

NTSTATUS NTAPI EmuGetScatterGatherList(PDMA_ADAPTER, PDEVICE_OBJECT, PMDL, PVOID, ULONG,
                                       PDRIVER_LIST_CONTROL, PVOID, BOOLEAN)
{
    return STATUS_NOT_SUPPORTED;
}

VOID NTAPI EmuPutScatterGatherList(PDMA_ADAPTER, PSCATTER_GATHER_LIST, BOOLEAN) {}

NTSTATUS NTAPI EmuCalculateScatterGatherList(PDMA_ADAPTER, PMDL, PVOID, ULONG, PULONG, PULONG)
{
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS NTAPI EmuBuildScatterGatherList(PDMA_ADAPTER adapter, PDEVICE_OBJECT deviceObject,
                                         PMDL mdl, PVOID currentVa, ULONG length,
                                         PDRIVER_LIST_CONTROL executionRoutine, PVOID context,
                                         BOOLEAN writeToDevice, PVOID, ULONG)
{
    return EmuGetScatterGatherList(adapter, deviceObject, mdl, currentVa, length, executionRoutine,
                                   context, writeToDevice);
}

NTSTATUS NTAPI EmuBuildMdlFromScatterGatherList(PDMA_ADAPTER, PSCATTER_GATHER_LIST, PMDL, PMDL*)
{
    return STATUS_NOT_SUPPORTED;
}

// The size covers exactly the routines the table holds, so no caller looks
// for one beyond it.
DMA_OPERATIONS g_EmulatedDmaOperations = {
    sizeof(DMA_OPERATIONS),
    &EmuPutDmaAdapter,
    &EmuAllocateCommonBuffer,
    &EmuFreeCommonBuffer,
    &EmuAllocateAdapterChannel,
    &EmuFlushAdapterBuffers,
    &EmuFreeAdapterChannel,
    &EmuFreeMapRegisters,
    &EmuMapTransfer,
    &EmuNoCount,
    &EmuNoCount,
    &EmuGetScatterGatherList,
    &EmuPutScatterGatherList,
    &EmuCalculateScatterGatherList,
    &EmuBuildScatterGatherList,
    &EmuBuildMdlFromScatterGatherList,
};

DMA_ADAPTER g_EmulatedDmaAdapter = {1, sizeof(DMA_ADAPTER), &g_EmulatedDmaOperations};

} // namespace

// A transfer of MaximumLength bytes spans its pages plus one.
PDMA_ADAPTER NTAPI EmuGetDmaAdapter(PVOID, PDEVICE_DESCRIPTION description, PULONG mapRegisters)
{
    if (mapRegisters != nullptr) {
        const ULONGLONG length = description != nullptr ? description->MaximumLength : 0;
        const ULONGLONG pages = (length + EMU_MAP_REGISTER_BYTES - 1) / EMU_MAP_REGISTER_BYTES + 1;
        *mapRegisters =
            pages < EMU_MAX_MAP_REGISTERS ? static_cast<ULONG>(pages) : EMU_MAX_MAP_REGISTERS;
    }
    return &g_EmulatedDmaAdapter;
}

void ReleaseEmulatedDmaAdapter()
{
    FreeMapBlock(InterlockedExchangePointer(&g_EmulatedMapRegisters, nullptr));
}

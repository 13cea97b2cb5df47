// Class 3: the panel's commands. A settings block is captured before it is
// applied; the registry work of an apply or a latency change runs on a
// system thread, so no key handle ever lands in the caller's process.

#include "USBdrv/control/DrvControl.h"

#include <caller_memory.h>

namespace {

constexpr uint32_t kBlockAlignment = sizeof(uint32_t);

void* UserPointer(uint64_t address)
{
    return reinterpret_cast<void*>(static_cast<ULONG_PTR>(address));
}

void ApplyBlock(CDrvDevice* device, void* context)
{
    device->m_pUsbCommon->ApplySettings(static_cast<DrvSetBlock*>(context));
}

void SaveEngineBlock(CDrvDevice* device, void* context)
{
    UNREFERENCED_PARAMETER(context);
    CUsbCommon* engine = device->m_pUsbCommon;
    engine->SaveSettings(engine->GetSettings(), sizeof(DrvSetBlock));
}

void ApplyLatency(CDrvDevice* device, void* context)
{
    device->m_pUsbCommon->SetLatency(*static_cast<uint32_t*>(context));
}

NTSTATUS GetSettings(CDrvDevice* device, const DrvCommand* record)
{
    const DrvSetBlock block = *device->m_pUsbCommon->GetSettings();
    return CopyToCallerMemory(UserPointer(record->settingsAddress), &block, sizeof(block),
                              kBlockAlignment);
}

// A refused field goes back into the caller's block. The block is applied
// and saved by then, so a fault here changes nothing of the answer.
void WriteBackField(uint64_t settingsAddress, size_t offset, uint32_t sent, uint32_t inForce)
{
    if (sent != inForce) {
        CopyToCallerMemory(static_cast<uint8_t*>(UserPointer(settingsAddress)) + offset, &inForce,
                           sizeof(inForce), kBlockAlignment);
    }
}

NTSTATUS SetSettings(CDrvDevice* device, const DrvCommand* record, bool saveAgain)
{
    DrvSetBlock sent;
    const NTSTATUS status = CopyFromCallerMemory(&sent, UserPointer(record->settingsAddress),
                                                 sizeof(sent), kBlockAlignment);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CUsbCommon::CheckLinks(&sent);
    DrvSetBlock applied = sent;
    RunInSystemContext(device, &ApplyBlock, &applied);
    WriteBackField(record->settingsAddress, offsetof(DrvSetBlock, bufferNumber),
                   sent.bufferNumber, applied.bufferNumber);
    WriteBackField(record->settingsAddress, offsetof(DrvSetBlock, sampleRate), sent.sampleRate,
                   applied.sampleRate);
    if (saveAgain) {
        RunInSystemContext(device, &SaveEngineBlock, nullptr);
    }
    return STATUS_SUCCESS;
}

NTSTATUS SetLatency(CDrvDevice* device, const DrvCommand* record)
{
    uint32_t latency = record->latency;
    if (latency < DRV_LATENCY_MIN || latency > DRV_LATENCY_MAX) {
        return STATUS_INVALID_PARAMETER;
    }
    if (record->force == 0 && device->m_pUsbCommon->AnyChannelEnabled() != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    RunInSystemContext(device, &ApplyLatency, &latency);
    return STATUS_SUCCESS;
}

NTSTATUS RunPanelCommand(CDrvDevice* device, const DrvOwner& caller, DrvCommand* record)
{
    CUsbCommon* engine = device->m_pUsbCommon;
    switch (record->command) {
    case DRVCMD_PANEL_GET_SETTINGS: return GetSettings(device, record);
    case DRVCMD_PANEL_SET_SETTINGS: return SetSettings(device, record, false);
    case DRVCMD_PANEL_SET_SETTINGS_AND_SAVE: return SetSettings(device, record, true);
    case DRVCMD_PANEL_MAP_STATUS:
        return MapStatusForPanel(device, caller, record->mapFlag, &record->statusToken,
                                 &record->statusAddress);
    case DRVCMD_PANEL_SET_LATENCY: return SetLatency(device, record);
    case DRVCMD_PANEL_GET_LATENCY: record->latency = engine->GetLatency(); return STATUS_SUCCESS;
    case DRVCMD_PANEL_SET_INPUT_LOST_EVENT:
        return SetEventFromHandle(device, DrvEventSlot::InputLost, caller, record->panelEvent);
    case DRVCMD_PANEL_SET_UNMAP_EVENT:
        return SetEventFromHandle(device, DrvEventSlot::Unmap, caller, record->panelEvent);
    case DRVCMD_PANEL_RESTART_STREAMING: engine->RestartStreaming(); return STATUS_SUCCESS;
    case DRVCMD_PANEL_GET_ACTIVE_CLIENT:
        record->activeClient = QueryClientActive(device, DRV_ANY_CLIENT, DRV_ANY_CLIENT);
        return STATUS_SUCCESS;
    case DRVCMD_PANEL_STOP_STREAMING: engine->StopStreaming(); return STATUS_SUCCESS;
    case DRVCMD_PANEL_SEND_VALUES:
    case DRVCMD_PANEL_RESERVED17:
    case DRVCMD_PANEL_RESERVED18:
    case DRVCMD_PANEL_RESERVED19:
    case DRVCMD_PANEL_RESERVED20: return STATUS_SUCCESS;
    default: return STATUS_INVALID_PARAMETER;
    }
}

} // namespace

NTSTATUS DrvPanelClassDispatch(CDrvDevice* device, const DrvOwner& caller, DrvCommand* record)
{
    KeWaitForSingleObject(&device->m_commandMutex, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = RunPanelCommand(device, caller, record);
    KeReleaseMutex(&device->m_commandMutex, FALSE);
    return status;
}

// The engine object as a whole: construction, initialisation with the
// restored settings block, the carve-up of the stream memory, destruction.

#include "USBdrv/PoolTags.h"
#include "USBdrv/engine/UsbCommon.h"

namespace {

constexpr ULONG kAudioComponent = DPFLTR_IHVAUDIO_ID;
constexpr ULONG kAudioLevel = DPFLTR_ERROR_LEVEL;

// Stream memory: ten transfer buffers per direction, then two half-buffers
// per direction, each H x 4096 bytes for the H hardware channels.
constexpr uint32_t kBlockBytes = ENGINE_STREAM_BLOCK_BYTES;
constexpr uint32_t kOutTransfersOffset = 0x00000;
constexpr uint32_t kInTransfersOffset = 0x14000;
constexpr uint32_t kOutHalvesOffset = 0x28000;
constexpr uint32_t kInHalvesOffset = 0x2C000;
constexpr uint32_t kStatusOffset = 0x60000;
static_assert(kInTransfersOffset == kOutTransfersOffset + USB_STREAM_TRANSFERS * kBlockBytes);
static_assert(kOutHalvesOffset == kInTransfersOffset + USB_STREAM_TRANSFERS * kBlockBytes);
static_assert(kInHalvesOffset == kOutHalvesOffset + ENGINE_HALVES * kBlockBytes);
static_assert(kStatusOffset + sizeof(DrvStatus) == ENGINE_STREAM_MEMORY_BYTES);

uint8_t* AllocateStorage(uint32_t bytes)
{
    return static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, POOLTAG_ENGINE));
}

void FreeStorage(uint8_t*& storage)
{
    if (storage != nullptr) {
        ExFreePoolWithTag(storage, POOLTAG_ENGINE);
    }
    storage = nullptr;
}

// A ring over new storage; a ring that cannot be set up is reported and
// stays empty, a missing storage fails the initialisation.
NTSTATUS SetUpRing(CRingBuffer* ring, uint8_t** storage, uint32_t elementBytes, uint32_t elements,
                   uint32_t channels, uint32_t bytesPerSample, const char* failure)
{
    *storage = AllocateStorage(elementBytes * elements);
    if (*storage == nullptr) {
        return STATUS_NO_MEMORY;
    }
    if (CRingBuffer::Init(ring, elementBytes, elements, *storage, channels, bytesPerSample) != 0) {
        DbgPrintEx(kAudioComponent, kAudioLevel, "%s", failure);
    }
    return STATUS_SUCCESS;
}

void SetHalfBuffers(CUsbCommon* engine, uint8_t* base, uint32_t direction)
{
    for (uint32_t half = 0; half < ENGINE_HALVES; ++half) {
        int32_t* samples = reinterpret_cast<int32_t*>(base + half * kBlockBytes);
        for (uint32_t c = 0; c < DRV_HARDWARE_CHANNELS; ++c) {
            engine->m_hwHalfBuffers[HardwareBufferIndex(half, direction, c)] =
                SampleRegion{samples + c, DRV_HARDWARE_CHANNELS};
        }
    }
}

KDEFERRED_ROUTINE InputLostDpc;
KDEFERRED_ROUTINE SpareDpc;

void InputLostDpc(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2)
{
    UNREFERENCED_PARAMETER(dpc);
    UNREFERENCED_PARAMETER(argument1);
    UNREFERENCED_PARAMETER(argument2);
    auto* engine = static_cast<CUsbCommon*>(context);
    DbgPrintEx(kAudioComponent, kAudioLevel, "Input lost !!! \n");
    if (engine->m_callOuts != nullptr && engine->m_callOuts->SignalInputLost != nullptr) {
        engine->m_callOuts->SignalInputLost(engine->m_pDrvDevice);
    }
}

void SpareDpc(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2)
{
    UNREFERENCED_PARAMETER(dpc);
    UNREFERENCED_PARAMETER(context);
    UNREFERENCED_PARAMETER(argument1);
    UNREFERENCED_PARAMETER(argument2);
}

} // namespace

void CUsbCommon::Construct(PDEVICE_OBJECT functionDevice, PDEVICE_OBJECT physicalDevice,
                           PDEVICE_OBJECT lowerDevice, CDrvDevice* device)
{
    RtlZeroMemory(this, sizeof(*this));
    m_pFunctionDevice = functionDevice;
    m_pPhysicalDevice = physicalDevice;
    m_pDrvDevice = device;
    InitUsbState(lowerDevice);
    KeInitializeSpinLock(&m_outputLock);
    KeInitializeSpinLock(&m_inputLock);
    KeInitializeMutex(&m_streamMutex, 0);
    m_latency = DRV_LATENCY_DEFAULT;
    m_preRollLimit = AsioPreRollLimit(DRV_SAMPLE_RATE_DEFAULT, m_latency);

    KeInitializeTimer(&m_timer);
    KeInitializeDpc(&m_inputLostDpc, &InputLostDpc, this);
    KeInitializeDpc(&m_spareDpc, &SpareDpc, this);
    if (functionDevice != nullptr) {
        for (PIO_WORKITEM& item : m_workItems) {
            item = IoAllocateWorkItem(functionDevice);
        }
    }
}

NTSTATUS CUsbCommon::Init(uint8_t* streamMemory, DrvStatus* status, uint32_t restore)
{
    InterlockedExchange(&m_streaming, 0);
    m_firmwareUpdate = 0;
    DrvSetBlock block;
    NTSTATUS result = STATUS_SUCCESS;

    if (restore == 0) {
        NTSTATUS usbStatus = ReadDescriptors();
        if (!NT_SUCCESS(usbStatus)) {
            return usbStatus;
        }
        m_hardwareOutputs = DRV_HARDWARE_CHANNELS;
        m_hardwareInputs = DRV_HARDWARE_CHANNELS;
        m_logicalOutputs = DRV_LOGICAL_CHANNELS;
        m_logicalInputs = DRV_LOGICAL_CHANNELS;
        m_captureAlternate = 1;
        m_playbackAlternate = 1;
        m_captureBytes = 2;
        m_playbackBytes = 2;
        result = SelectConfiguration();
        if (!NT_SUCCESS(result)) {
            return result;
        }

        DefaultSettings(&block);
        LoadSettings(&block, sizeof(block));
        m_streamMemory = streamMemory;
        m_pDrvStatus = status;
        m_pDrvStatus->kernelAddress = 0;
        RestoreCheck(&block);

        NTSTATUS ringStatus =
            SetUpRing(&m_asioRing, &m_asioStorage, sizeof(int32_t), ENGINE_ASIO_RING_ELEMENTS,
                      ENGINE_ASIO_RING_CHANNELS, sizeof(int32_t), "ASIO buffer empty\n");
        if (NT_SUCCESS(ringStatus)) {
            ringStatus = SetUpRing(&m_midiOutRing, &m_midiOutStorage, 1, ENGINE_MIDI_OUT_RING_BYTES,
                                   1, 1, "MIDI OUT buffer empty\n");
        }
        if (NT_SUCCESS(ringStatus)) {
            ringStatus = SetUpRing(&m_codecRing, &m_codecStorage, 1, ENGINE_CODEC_RING_BYTES, 1, 1,
                                   "CODEC buffer empty\n");
        }
        if (NT_SUCCESS(ringStatus)) {
            ringStatus = SetUpRing(&m_midiInRing, &m_midiInStorage, 1, ENGINE_MIDI_IN_RING_BYTES, 1,
                                   1, "Midi IN buffer empty\n");
        }
        if (NT_SUCCESS(ringStatus)) {
            ringStatus = SetUpRing(&m_inputRing, &m_inputStorage, 1, ENGINE_INPUT_RING_BYTES, 1,
                                   sizeof(int32_t), "RingBuffer IN buffer empty\n");
        }
        if (!NT_SUCCESS(ringStatus)) {
            return ringStatus;
        }
        m_silence = reinterpret_cast<int32_t*>(AllocateStorage(ENGINE_SILENCE_BYTES));
        if (m_silence == nullptr) {
            return STATUS_NO_MEMORY;
        }
        RtlZeroMemory(m_silence, ENGINE_SILENCE_BYTES);

        for (uint32_t i = 0; i < USB_STREAM_TRANSFERS; ++i) {
            m_outTransferBuffers[i] = streamMemory + kOutTransfersOffset + i * kBlockBytes;
            m_inTransferBuffers[i] = streamMemory + kInTransfersOffset + i * kBlockBytes;
        }
        SetHalfBuffers(this, streamMemory + kOutHalvesOffset, DRVDIR_OUTPUT);
        SetHalfBuffers(this, streamMemory + kInHalvesOffset, DRVDIR_INPUT);

        block.revisionLetter = 0;
        block.firmwareMajor = 1;
        block.firmwareMinor = 0;
    } else {
        // Starts again from the engine's own block, over what the first
        // initialisation set up.
        if (m_pDrvStatus == nullptr) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        block = m_settings;
        CheckLinks(&block);
    }
    m_settings = block;

    if (m_routingStorage == nullptr) {
        const NTSTATUS routingStatus = AllocRoutingRings();
        if (!NT_SUCCESS(routingStatus)) {
            return routingStatus;
        }
    }
    m_pDrvStatus->restored = restore != 0 ? 1 : 0;
    m_settings.latency = m_latency;

    LockStreams();
    SetSampleRate(m_settings.sampleRate);
    StopStreams();
    if (!StreamObjectExists()) {
        SelectZeroBandwidth();
    }
    ComputeTiming();
    UnlockStreams();
    return result;
}

void CUsbCommon::Destroy()
{
    KeCancelTimer(&m_timer);
    LockStreams();
    StopStreams();
    UnlockStreams();
    Unconfigure();
    FreeDescriptors();

    for (PIO_WORKITEM& item : m_workItems) {
        if (item != nullptr) {
            IoFreeWorkItem(item);
        }
        item = nullptr;
    }
    FreeTransferRequests();
    FreeStorage(m_inputStorage);
    FreeStorage(m_asioStorage);
    if (m_pDrvStatus != nullptr) {
        SaveSettings(&m_settings, sizeof(m_settings));
    }
    FreeRoutingRings();
    uint8_t* silence = reinterpret_cast<uint8_t*>(m_silence);
    FreeStorage(silence);
    m_silence = nullptr;
    FreeStorage(m_midiOutStorage);
    FreeStorage(m_codecStorage);
    FreeStorage(m_midiInStorage);
}

void CUsbCommon::LockStreams()
{
    KeWaitForSingleObject(&m_streamMutex, Executive, KernelMode, FALSE, nullptr);
}

void CUsbCommon::UnlockStreams()
{
    KeReleaseMutex(&m_streamMutex, FALSE);
}

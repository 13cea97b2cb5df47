#pragma once
// CUsbCommon, the streaming engine of one device: the fields the audio path
// reads and writes, and its per-period routines. The output side runs under
// m_outputLock, the input side under m_inputLock; the two are never held
// together.

#include <stdint.h>

#include <wdm.h>
#include <usb.h>
// mingw-w64's usbdlib.h declares its functions without C linkage.
extern "C" {
#include <usbdlib.h>
}

#include "shared/AsioLatency.h"
#include "shared/DrvClientKind.h"
#include "shared/DrvSetBlock.h"
#include "shared/DrvStatus.h"
#include "shared/RingBuffer.h"
#include "USBdrv/engine/EngineLayout.h"
#include "USBdrv/engine/SampleKernels.h"
#include "USBdrv/engine/UsbCommonCallOuts.h"

struct CDrvDevice;
struct UsbStream;
struct UsbUrbContext;

// USB limits of one engine: pipe table entries and transfers per stream.
constexpr uint32_t USB_PIPE_TABLE_ENTRIES = 30;
constexpr uint32_t USB_STREAM_TRANSFERS = 10;

constexpr uint32_t ENGINE_ASIO_RING_ELEMENTS = 32768; // 4-byte samples
constexpr uint32_t ENGINE_ASIO_RING_CHANNELS = ENGINE_CHANNELS;
constexpr uint32_t ENGINE_INPUT_RING_BYTES = 16384; // stereo frames of two samples
constexpr uint32_t ENGINE_INPUT_FRAME_BYTES = DRV_HARDWARE_CHANNELS * sizeof(int32_t);
constexpr uint32_t ENGINE_ROUTING_RING_ELEMENTS = 4096; // one 4-byte sample each
constexpr uint32_t ENGINE_ROUTING_STORAGE_BYTES = 131072;
constexpr uint32_t ENGINE_SILENCE_BYTES = 32768;
constexpr uint32_t ENGINE_MIDI_OUT_RING_BYTES = 2048;
constexpr uint32_t ENGINE_CODEC_RING_BYTES = 1024;
constexpr uint32_t ENGINE_MIDI_IN_RING_BYTES = 512;
constexpr uint32_t ENGINE_STREAM_MEMORY_BYTES = 0x60050; // DrvStatus at its end
// One transfer buffer or half-buffer of the stream memory: 4096 bytes for
// each hardware channel.
constexpr uint32_t ENGINE_STREAM_BLOCK_BYTES = DRV_HARDWARE_CHANNELS * 4096;
constexpr uint32_t ENGINE_WORK_ITEMS = 10;

// Output half-buffer 0 is where the mixer builds each transfer's samples.
constexpr uint32_t ENGINE_STAGING_HALF = 0;

// Only these ports carry routed samples to a client input.
inline constexpr DrvClientKind g_RoutedClientKinds[] = {DrvClientKind::MME, DrvClientKind::ASIO};

struct CUsbCommon
{
    // Stream objects (empty while stopped) and the owning device object.
    UsbStream* m_outputStream;
    UsbStream* m_inputStream;
    CDrvDevice* m_pDrvDevice;

    // Client tables, written by control commands and bus requests without a
    // lock: buffers by ClientBufferIndex, the audio driver's rings by
    // ClientRingIndex.
    SampleRegion m_clientBuffers[ENGINE_CLIENT_BUFFER_ENTRIES];
    CRingBuffer* m_clientRings[ENGINE_CLIENT_RING_ENTRIES];

    CRingBuffer m_asioRing;  // element 4f + c: sample f of ASIO output c
    CRingBuffer m_inputRing; // bytes; frames of hardware input 0 then 1

    CRingBuffer* m_routingRings[ENGINE_ROUTING_SLOTS];
    uint8_t* m_routingStorage;

    // By HardwareBufferIndex; only the hardware channels have entries.
    SampleRegion m_hwHalfBuffers[ENGINE_HARDWARE_BUFFER_ENTRIES];

    int32_t* m_silence; // ENGINE_SILENCE_BYTES of zeros
    uint32_t m_inputHalf;
    uint32_t m_preRollCounter;
    uint32_t m_preRollLimit;

    uint32_t m_enableMasks[ENGINE_ENABLE_MASK_ENTRIES]; // by EnableMaskIndex

    DrvSetBlock m_settings;

    DrvStatus* m_pDrvStatus;

    // The latency in force. DrvStatus carries the same value, but clients
    // map DrvStatus writable, so sizes are never taken from there.
    uint32_t m_latency;

    uint32_t m_asioHalf;
    uint32_t m_mixStart;

    // Device frames since the streams started, the clock by which the ASIO
    // host's output is placed: input frames received (under m_inputLock)
    // and output frames handed to the bus (under m_outputLock).
    uint32_t m_inputFrames;
    uint32_t m_outputFrames;
    // The input frame at the end of the period that filled each ASIO half.
    uint32_t m_asioPeriodEnd[ENGINE_HALVES];
    // 1 while the ASIO host holds a period it has not answered with
    // DRVCMD_ASIO_OUTPUT_READY; later periods wait in the input ring, so
    // that every period is one buffer switch. Under m_inputLock.
    uint32_t m_asioPeriodHeld;
    KSPIN_LOCK m_outputLock;
    KSPIN_LOCK m_inputLock;

    // Per-period counts of one MixOutput.
    uint32_t m_hwWriters[ENGINE_CHANNELS];
    uint32_t m_routeSources[ENGINE_ROUTING_SLOTS];
    uint32_t m_routeFed[ENGINE_ROUTING_SLOTS];
    uint32_t m_routeDropped[ENGINE_ROUTING_SLOTS];

    // A routing ring without room is emptied by its consumer, the only side
    // that may move its read index: the output side counts requests, the
    // input side counts the discards it made, and each writes only its own.
    uint32_t m_routeDiscardRequests[ENGINE_ROUTING_SLOTS];
    uint32_t m_routeDiscardsDone[ENGINE_ROUTING_SLOTS];

    const UsbCommonCallOuts* m_callOuts;

    // Output side; the output completion holds m_outputLock.
    _IRQL_requires_(DISPATCH_LEVEL)
    _Requires_lock_held_(m_outputLock)
    void TriggerMix(uint32_t frames);
    _IRQL_requires_(DISPATCH_LEVEL)
    _Requires_lock_held_(m_outputLock)
    void MixOutput(uint32_t frames);
    _IRQL_requires_(DISPATCH_LEVEL)
    _Requires_lock_held_(m_outputLock)
    SampleRun FetchSource(DrvClientKind kind, uint32_t channel, uint32_t frames);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    void MeasurePeak(SampleRegion region, uint32_t count, uint32_t direction, uint32_t channel);

    // DRVCMD_ASIO_OUTPUT_READY: one ASIO buffer half into the ASIO ring.
    _IRQL_requires_max_(DISPATCH_LEVEL)
    _Requires_lock_not_held_(m_outputLock)
    NTSTATUS PushAsioOutput(uint32_t half, uint32_t started);
    // A period the mixer does not run (the first after a start) still
    // passes the ASIO ring's frames of that period.
    _IRQL_requires_(DISPATCH_LEVEL)
    _Requires_lock_held_(m_outputLock)
    void PassAsioOutput(uint32_t frames);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t IsAsioStreamRunning() const;

    // Input side; the input completion holds m_inputLock.
    _IRQL_requires_(DISPATCH_LEVEL)
    _Requires_lock_held_(m_inputLock)
    void DistributeInput();
    // The ASIO host answered its period: the next one, if the input ring
    // holds it, runs now.
    _IRQL_requires_max_(DISPATCH_LEVEL)
    _Requires_lock_not_held_(m_inputLock)
    void ReleaseAsioPeriod();

    // Routing.
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS AllocRoutingRings();
    _IRQL_requires_(PASSIVE_LEVEL)
    void FreeRoutingRings();
    // Brings every routing record of a restored or applied block into range;
    // UpdateInputSources and the routines rely on it.
    _IRQL_requires_max_(DISPATCH_LEVEL)
    static void CheckLinks(DrvSetBlock* block);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    static void UpdateInputSources(DrvSetBlock* block);

    // USB control and streaming
    PDEVICE_OBJECT m_pLowerDevice; // target of every USB request

    // Transfer timing, read by the audio driver through its bus context.
    uint32_t m_inFramesPerPacket;
    uint32_t m_outFramesPerUrb;
    uint32_t m_outPacketsPerUrb;

    // The configuration as the USB stack returned it; the pipe table points
    // into the interface records and is rebuilt after every selection.
    PUSB_DEVICE_DESCRIPTOR m_deviceDescriptor;
    PUSB_CONFIGURATION_DESCRIPTOR m_configDescriptor;
    USBD_CONFIGURATION_HANDLE m_configHandle;
    PUSBD_INTERFACE_INFORMATION* m_interfaces;
    uint32_t m_interfaceCount;
    PUSBD_PIPE_INFORMATION m_pipes[USB_PIPE_TABLE_ENTRIES];
    uint32_t m_pipeCount;
    uint32_t m_firmwareUpdate;

    uint8_t m_captureAlternate;
    uint8_t m_playbackAlternate;
    uint32_t m_captureBytes; // bytes per sample on the wire
    uint32_t m_playbackBytes;

    // Transfer buffers in the stream memory, and one request packet per
    // direction and transfer that survives every stop.
    uint8_t* m_outTransferBuffers[USB_STREAM_TRANSFERS];
    uint8_t* m_inTransferBuffers[USB_STREAM_TRANSFERS];
    PIRP m_transferIrps[ENGINE_DIRECTIONS][USB_STREAM_TRANSFERS];

    // Sizes from the last timing computation, constant while streams run.
    uint32_t m_timingRate;
    uint32_t m_outTransfers; // in flight
    uint32_t m_outPacketBytes;
    uint32_t m_outTransferBytes;
    uint32_t m_inPacketBytes;
    uint32_t m_inTransferBytes;
    uint32_t m_inPacketsPerUrb;

    uint32_t m_accumulator44k; // adds the 44.1 kHz extra frame every 10 ms
    uint32_t m_outputHalf;

    // Bit per direction while its stream object exists; the audio path
    // reads it without a lock.
    uint32_t m_streamObjects;
    volatile LONG m_streaming;
    volatile LONG m_stopGuard;
    KEVENT m_stopLock; // synchronization event: one stop at a time
    // Streams whose transfers the bus did not return within a stop's
    // wait; their records stay until the last transfer is back.
    UsbStream* m_parkedStreams[ENGINE_DIRECTIONS];

    _IRQL_requires_(PASSIVE_LEVEL)
    void InitUsbState(PDEVICE_OBJECT lowerDevice);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    bool StreamObjectExists() const;

    // USB control; every request waits, so PASSIVE_LEVEL only.
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS GetDescriptor(uint32_t recipient, UCHAR type, UCHAR index, USHORT language,
                           uint32_t retries, uint32_t length, void** descriptor);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS ReadDescriptors();
    _IRQL_requires_(PASSIVE_LEVEL)
    void FreeDescriptors();
    _IRQL_requires_(PASSIVE_LEVEL)
    PUSBD_INTERFACE_LIST_ENTRY BuildInterfaceList(PUSB_CONFIGURATION_DESCRIPTOR configuration);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS SelectConfiguration();
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS Unconfigure();
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS SelectInterface(UCHAR interfaceNumber, UCHAR alternate);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS SelectStreamingAlternates();
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS SelectZeroBandwidth();
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS ResetPipe(USBD_PIPE_HANDLE pipe);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS ReadDeviceRate(uint32_t* rate);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS SetSampleRate(uint32_t rate);
    _IRQL_requires_(PASSIVE_LEVEL)
    void RebuildPipeTable();
    _IRQL_requires_(PASSIVE_LEVEL)
    void FreeInterfaceRecords();

    // Streaming.
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS ComputeTiming();
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS StartStreams();
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS StopStreams();
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS CreateTransfer(uint32_t direction, UsbStream* stream, uint32_t index);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    NTSTATUS FillTransfer(uint32_t direction, UsbUrbContext* context);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS FreeStream(UsbStream* stream);
    _IRQL_requires_(PASSIVE_LEVEL)
    void FreeTransferRequests();
    _IRQL_requires_(DISPATCH_LEVEL)
    _Requires_lock_held_(m_inputLock)
    NTSTATUS UnpackInput(UsbUrbContext* context);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    static void ConvertInputSamples(SampleRegion target, const uint8_t* source, uint32_t frames,
                                    uint32_t bytes);
    _IRQL_requires_(DISPATCH_LEVEL)
    _Requires_lock_held_(m_outputLock)
    void PackOutput(UsbUrbContext* context, uint32_t frames);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    void ClearPeakBytes();

    // Engine object, settings and channels
    PDEVICE_OBJECT m_pFunctionDevice;
    PDEVICE_OBJECT m_pPhysicalDevice; // its driver key holds the settings block

    // Held by every operation that stops, starts or re-times the streams:
    // a Windows pin, the ASIO driver and the panel can call at once.
    KMUTEX m_streamMutex;

    // Byte rings kept for MIDI and the codec; nothing feeds or drains the
    // MIDI input and output rings.
    CRingBuffer m_midiOutRing;
    CRingBuffer m_codecRing;
    CRingBuffer m_midiInRing;
    int32_t m_midiInOpens;
    int32_t m_midiOutOpens;

    // Ring storage from the pool (the routing storage is m_routingStorage).
    uint8_t* m_asioStorage;
    uint8_t* m_inputStorage;
    uint8_t* m_midiOutStorage;
    uint8_t* m_codecStorage;
    uint8_t* m_midiInStorage;

    uint8_t* m_streamMemory; // ENGINE_STREAM_MEMORY_BYTES, carved up by Init

    DrvSetBlock m_threadSettings; // the block the settings thread applies
    uint32_t m_settingsThreadRunning;
    uint8_t m_revision[3]; // letter, firmware major and minor; no path fills them

    uint32_t m_hardwareOutputs;
    uint32_t m_hardwareInputs;
    uint32_t m_logicalOutputs;
    uint32_t m_logicalInputs;

    // The sample widths in force. DrvStatus mirrors them, and the rate,
    // latency and buffer number in force (m_settings.sampleRate, m_latency,
    // m_settings.bufferNumber): clients map it writable, so the engine
    // never reads them back from there.
    uint32_t m_captureBits;
    uint32_t m_playbackBits;

    uint32_t m_nonPcm; // in force, recorded by every rate change
    uint32_t m_pendingNonPcm;

    // Initialised and never armed or queued.
    KTIMER m_timer;
    KDPC m_inputLostDpc;
    KDPC m_spareDpc;
    PIO_WORKITEM m_workItems[ENGINE_WORK_ITEMS];

    // Construction and destruction around the pool block of the device
    // object, which comes zeroed.
    _IRQL_requires_(PASSIVE_LEVEL)
    void Construct(PDEVICE_OBJECT functionDevice, PDEVICE_OBJECT physicalDevice,
                   PDEVICE_OBJECT lowerDevice, CDrvDevice* device);
    _IRQL_requires_(PASSIVE_LEVEL)
    void Destroy();
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS Init(uint8_t* streamMemory, DrvStatus* status, uint32_t restore);

    // The settings block and its registry value.
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS LoadSettings(DrvSetBlock* block, uint32_t length);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS SaveSettings(const DrvSetBlock* block, uint32_t length);
    _IRQL_requires_(PASSIVE_LEVEL)
    const DrvSetBlock* GetSettings();
    _IRQL_requires_(PASSIVE_LEVEL)
    const DrvSetBlock* GetThreadSettings();
    _IRQL_requires_(PASSIVE_LEVEL)
    void ApplySettings(DrvSetBlock* block);
    // Driver defaults; then the repair of a restored block, with the values
    // in force taken from it.
    _IRQL_requires_max_(DISPATCH_LEVEL)
    static void DefaultSettings(DrvSetBlock* block);
    _IRQL_requires_(PASSIVE_LEVEL)
    void RestoreCheck(DrvSetBlock* block);

    _IRQL_requires_max_(DISPATCH_LEVEL)
    void ClearPeaks();
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t GetLatency() const;
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t GetSampleRate(uint32_t fallback) const;

    // MIDI ports of the bus interface.
    _IRQL_requires_(PASSIVE_LEVEL)
    void MidiPortOpen(uint32_t input, uint32_t open);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t MidiOutByte(uint8_t value);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    int32_t MidiInByte();

    // Client channels.
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t IsChannelEnabled(DrvClientKind kind, uint32_t direction, uint32_t channel) const;
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t AnyChannelEnabled() const;
    _IRQL_requires_(PASSIVE_LEVEL)
    uint32_t EnableChannel(DrvClientKind kind, uint32_t direction, uint32_t channel,
                           uint32_t onOff);
    _IRQL_requires_(PASSIVE_LEVEL)
    void SetClientBuffer(DrvClientKind kind, uint32_t direction, uint32_t channel, uint32_t half,
                         int32_t* address, uint32_t stride);
    _IRQL_requires_(PASSIVE_LEVEL)
    void SetClientRing(DrvClientKind kind, uint32_t direction, uint32_t channel, CRingBuffer* ring);
    _IRQL_requires_(PASSIVE_LEVEL)
    void SilenceChannel(DrvClientKind kind, uint32_t direction, uint32_t channel);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS ClearBuffers();

    // Stream control.
    _IRQL_requires_(PASSIVE_LEVEL)
    void SetStreaming(uint32_t onOff);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS SetBufferNumber(uint32_t bufferNumber);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS ChangeRate(uint32_t rate, uint32_t nonPcm);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS ChangeRateWithFormat(uint32_t rate);
    _IRQL_requires_(PASSIVE_LEVEL)
    void SetPendingNonPcm(uint32_t nonPcm);
    _IRQL_requires_(PASSIVE_LEVEL)
    void SetSampleWidths(uint32_t rate);
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS SetLatency(uint32_t frames);
    _IRQL_requires_(PASSIVE_LEVEL)
    void RestartStreaming();
    _IRQL_requires_(PASSIVE_LEVEL)
    void StopStreaming();

    // Under m_streamMutex: timing, streaming alternates and start.
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS StartAfterTiming();
    _IRQL_requires_(PASSIVE_LEVEL)
    void StopForRestart();
    _IRQL_requires_(PASSIVE_LEVEL)
    void LockStreams();
    _IRQL_requires_(PASSIVE_LEVEL)
    void UnlockStreams();
};

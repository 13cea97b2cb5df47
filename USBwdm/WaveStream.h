#pragma once
// CWaveMiniportStream: one Windows audio stream of the WavePci kind. The
// lifecycle (WaveStream.cpp) attaches its ring and capture buffer to the
// engine and mirrors every state change through the bus; the data path
// (WaveStreamDataPath.cpp) moves samples between the port's mappings and
// the ring.

#include "USBwdm/WdmCommon.h"
#include "shared/RingBuffer.h"

class CWaveMiniport;

// Render period without engine values, in frames.
constexpr uint32_t WAVE_DEFAULT_PERIOD_FRAMES = 4;
// Bytes of the capture buffer for each channel.
constexpr uint32_t WAVE_CAPTURE_CHANNEL_BYTES = 4096;
// One sample or one frame of a stereo pair at the widest sample.
constexpr uint32_t WAVE_CARRY_BYTES = WAVE_PAIR_CHANNELS * 4;

class CWaveMiniportStream : public IMiniportWavePciStream, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    DEFINE_STD_CONSTRUCTOR(CWaveMiniportStream);
    ~CWaveMiniportStream() override;

    // IMiniportWavePciStream
    STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT format) override;
    STDMETHODIMP_(NTSTATUS) SetState(KSSTATE state) override;
    STDMETHODIMP_(NTSTATUS) GetPosition(PULONGLONG position) override;
    STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(PLONGLONG position) override;
    STDMETHODIMP_(NTSTATUS) GetAllocatorFraming(PKSALLOCATOR_FRAMING framing) override;
    STDMETHODIMP_(NTSTATUS)
    RevokeMappings(PVOID firstTag, PVOID lastTag, PULONG revoked) override;
    STDMETHODIMP_(void) MappingAvailable() override;
    STDMETHODIMP_(void) Service() override;

    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS Init(CWaveMiniport* miniport, PPORTWAVEPCISTREAM portStream, uint32_t subdevice,
                  ULONG pin, BOOLEAN capture, PKSDATAFORMAT format, PSERVICEGROUP* serviceGroup);
    // After the device was stopped for D3: a stream in RUN starts again.
    _IRQL_requires_(PASSIVE_LEVEL)
    void RestartAfterPowerDown();

    // Lifecycle (WaveStream.cpp).
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS SetStateRun();
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS Attach();
    _IRQL_requires_(PASSIVE_LEVEL)
    void Detach();
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS StartStream();
    _IRQL_requires_(PASSIVE_LEVEL)
    void StopStream();
    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS CheckRateChange(uint32_t rate);
    _IRQL_requires_max_(PASSIVE_LEVEL)
    void DeriveSizes();

    // Data path (WaveStreamDataPath.cpp).
    _IRQL_requires_max_(DISPATCH_LEVEL)
    NTSTATUS GetNextMapping();
    _IRQL_requires_max_(DISPATCH_LEVEL)
    void ReleaseMappingInHand(PVOID tag);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    void ServiceCapture();
    _IRQL_requires_max_(DISPATCH_LEVEL)
    void ServiceRender();
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t CopyRingToMapping(uint8_t* destination, uint32_t frames);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t CopyMappingToRing(const uint8_t* source, uint32_t samples);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t GetPeriodBytes() const;
    _IRQL_requires_max_(DISPATCH_LEVEL)
    bool RenderRingBelowThreshold() const;
    _IRQL_requires_max_(DISPATCH_LEVEL)
    void TakeFromMapping(uint32_t bytes);

    CRingBuffer m_WdmAudioRingBufferIN;
    uint8_t* m_ringStorageIn;
    uint32_t m_bufferFrames;
    CWaveMiniport* m_pMiniport;
    PSERVICEGROUP m_pServiceGroup;
    uint32_t m_sampleRate;
    PPORTWAVEPCISTREAM m_pPortStream;
    volatile uint32_t m_running;
    CRingBuffer m_WdmAudioRingBufferOUT;
    uint8_t* m_ringStorageOut;
    int32_t* m_captureBuffer;
    uint32_t m_releaseCount;
    uint8_t* m_mappingCursor;
    uint32_t m_mappingBytes;
    uint32_t m_captureBufferStated;
    uint32_t m_captureBufferBytes;
    uint32_t m_frameBytes;
    uint32_t m_sampleBytes;
    uint32_t m_busAttached;
    uint32_t m_pin;
    uint32_t m_capture;
    uint32_t m_subdevice;
    uint32_t m_channelCount;
    volatile uint32_t m_noMapping;
    uint64_t m_position; // capture: bytes delivered into mappings
    KSPIN_LOCK m_lock;
    uint32_t m_nonPcm;

    KSSTATE m_state;
    uint32_t m_attachedChannels; // the count the ring was attached with
    // Each mapping gets a tag of its own, a running number.
    PVOID m_mappingTag;
    ULONG_PTR m_tagSequence;
    volatile LONG m_fetching; // one GetMapping at a time
    // Set by MappingAvailable; a fetch that fails meanwhile does not stop
    // the next one.
    volatile LONG m_mappingsAnnounced;
    // Render: the head of a sample that the last mapping ended inside.
    uint8_t m_renderCarry[WAVE_CARRY_BYTES];
    uint32_t m_renderCarryBytes;
    // Capture: the tail of a frame that the last mapping could not take.
    uint8_t m_captureCarry[WAVE_CARRY_BYTES];
    uint32_t m_captureCarryOffset;
    uint32_t m_captureCarryBytes;
    uint64_t m_elementsWritten; // render: elements put into the ring since STOP
};

_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS CreateWaveMiniportStream(_Out_ CWaveMiniportStream** stream, PUNKNOWN outer,
                                  POOL_TYPE poolType);

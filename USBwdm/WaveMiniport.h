#pragma once
// CWaveMiniport: the WavePci miniport of one pair. It describes the wave
// filter, makes the streams, keeps the service group of each running
// stream for the engine's notifications, answers the filter's properties
// and carries the bus interface entry every bus call goes through.

#include "USBwdm/WdmCommon.h"
#include "shared/AudioBusInterface.h"

constexpr ULONG WAVE_PIN_RENDER = 0;
constexpr ULONG WAVE_PIN_RENDER_BRIDGE = 1;
constexpr ULONG WAVE_PIN_CAPTURE = 2;
constexpr ULONG WAVE_PIN_CAPTURE_BRIDGE = 3;
constexpr ULONG WAVE_NODE_DAC = 0;
constexpr ULONG WAVE_NODE_ADC = 1;

// Tables by direction (0 render, 1 capture) and pin.
constexpr uint32_t WAVE_DIRECTIONS = 2;
constexpr uint32_t WAVE_PIN_SLOTS = 6;

class CWaveMiniportStream;

class CWaveMiniport : public IMiniportWavePci, public IPowerNotify, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    DEFINE_STD_CONSTRUCTOR(CWaveMiniport);
    ~CWaveMiniport() override;

    // IMiniport
    STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override;
    STDMETHODIMP_(NTSTATUS)
    DataRangeIntersection(ULONG pin, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                          ULONG outputLength, PVOID result, PULONG resultLength) override;
    // IMiniportWavePci
    STDMETHODIMP_(NTSTATUS)
    Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORTWAVEPCI port,
         PSERVICEGROUP* serviceGroup) override;
    STDMETHODIMP_(NTSTATUS)
    NewStream(PMINIPORTWAVEPCISTREAM* stream, PUNKNOWN outer, POOL_TYPE poolType,
              PPORTWAVEPCISTREAM portStream, ULONG pin, BOOLEAN capture, PKSDATAFORMAT format,
              PDMACHANNEL* dmaChannel, PSERVICEGROUP* serviceGroup) override;
    STDMETHODIMP_(void) Service() override;
    // IPowerNotify
    STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE state) override;

    // The BusNotifyCallback of the streams; the context is the miniport.
    _IRQL_requires_(DISPATCH_LEVEL)
    static void NotifyStream(uint32_t capture, uint32_t pin, void* context);

    // Bus senders: each fills its record on the stack and calls BusDispatch.
    _IRQL_requires_max_(DISPATCH_LEVEL)
    void BusRegisterNotify(uint32_t capture, uint32_t pin, bool enable);
    _IRQL_requires_(PASSIVE_LEVEL)
    void BusSetCaptureBuffer(uint32_t capture, uint32_t subdevice, uint32_t pin, uint32_t channels,
                             int32_t* buffer, uint32_t length, uint32_t stride);
    _IRQL_requires_(PASSIVE_LEVEL)
    void BusStart(uint32_t capture, uint32_t subdevice, uint32_t pin, uint32_t channels);
    _IRQL_requires_(PASSIVE_LEVEL)
    void BusStop(uint32_t capture, uint32_t subdevice, uint32_t pin, uint32_t channels);
    _IRQL_requires_(PASSIVE_LEVEL)
    uint32_t BusSetFormat(uint32_t subdevice, uint32_t rate, uint32_t channels, uint32_t bits,
                          uint32_t nonPcm, uint32_t capture);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t BusGetSampleRate(uint32_t requestedRate);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t BusGetBufferFrames();
    _IRQL_requires_(PASSIVE_LEVEL)
    void BusSetRingBuffer(uint32_t capture, uint32_t subdevice, uint32_t pin, uint32_t channels,
                          CRingBuffer* ring, uint32_t ringChannels);
    _IRQL_requires_max_(DISPATCH_LEVEL)
    uint32_t BusIsClientActive(int32_t kind, int32_t direction);

    // The stream's service group where NotifyStream finds it, or null.
    _IRQL_requires_max_(DISPATCH_LEVEL)
    void PublishServiceGroup(uint32_t capture, uint32_t pin, PSERVICEGROUP group);
    // The stream's end: its slot is free for the next NewStream.
    _IRQL_requires_max_(DISPATCH_LEVEL)
    void ForgetStream(const CWaveMiniportStream* stream, uint32_t capture, uint32_t pin);

    PPORTWAVEPCI m_pPort;
    PSERVICEGROUP volatile m_serviceGroups[WAVE_DIRECTIONS][WAVE_PIN_SLOTS];
    CWaveMiniportStream* m_pLastStream;
    BusDispatchRoutine* BusDispatch;
    void* BusContext;
    uint32_t m_powerState;
    uint32_t SubdeviceIndex;
    uint32_t m_speakerMask;
    uint16_t m_speakerChannels;
    PDMACHANNEL m_pDmaChannel;
    uint8_t m_newStreamCapture;
    uint8_t m_pinOpen[WAVE_DIRECTIONS][WAVE_PIN_SLOTS];
    // The open streams, not referenced: a return to D0 restarts those in RUN.
    CWaveMiniportStream* m_streams[WAVE_DIRECTIONS][WAVE_PIN_SLOTS];
    uint8_t m_haltedForPower; // D3 stopped the device; D0 restarts what runs
};

_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS CreateWaveMiniport(_Out_ PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer,
                            POOL_TYPE poolType);

// The wave filter and its property handlers (WaveFilter.cpp).
extern PCFILTER_DESCRIPTOR g_WaveFilterDescriptor;
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS PropertyHandler_General(PPCPROPERTY_REQUEST request);
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS PropertyHandler_ComponentId(PPCPROPERTY_REQUEST request);
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS PropertyHandler_ChannelConfig(PPCPROPERTY_REQUEST request);
_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS PropertyBasicSupport(PPCPROPERTY_REQUEST request, ULONG accessFlags, ULONG propertyType);
_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS ValidatePropertySize(PPCPROPERTY_REQUEST request, ULONG valueSize, ULONG instanceSize);

// KSPROPERTY_DESCRIPTION without a property type.
constexpr ULONG WAVE_NO_PROPERTY_TYPE = 0xFFFF;

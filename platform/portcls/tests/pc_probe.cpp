#include <initguid.h>

#include "pc_probe.h"

#include <stdunk.h>

PROBE_LOG g_probeLog;

// The records adapter drivers share with the port class, as on x64 Windows.
static_assert(sizeof(KSDATAFORMAT) == 64 && sizeof(KSDATARANGE_AUDIO) == 88, "KS data ranges");
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(WAVEFORMATEXTENSIBLE) == 40, "wave formats");
static_assert(FIELD_OFFSET(WAVEFORMATEXTENSIBLE, SubFormat) == 24, "extensible subformat");
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEX) == 82 && sizeof(KSDATAFORMAT_DSOUND) == 90,
              "KS wave formats");
static_assert(sizeof(KSPROPERTY) == 24 && sizeof(KSP_PIN) == 32 && sizeof(KSNODEPROPERTY) == 32,
              "property requests");
static_assert(sizeof(KSCOMPONENTID) == 72 && sizeof(KSPROPERTY_DESCRIPTION) == 40, "answers");
static_assert(sizeof(KSALLOCATOR_FRAMING) == 24 &&
                  FIELD_OFFSET(KSALLOCATOR_FRAMING, FrameSize) == 12,
              "allocator framing");
static_assert(sizeof(KSAUDIO_POSITION) == 16 && sizeof(KSPIN_CONNECT) == 72, "positions, connects");
static_assert(sizeof(KSPIN_DESCRIPTOR) == 88 && FIELD_OFFSET(KSPIN_DESCRIPTOR, DataRanges) == 40 &&
                  FIELD_OFFSET(KSPIN_DESCRIPTOR, Category) == 56 &&
                  FIELD_OFFSET(KSPIN_DESCRIPTOR, Name) == 64,
              "KS pin descriptor");
static_assert(sizeof(PCPIN_DESCRIPTOR) == 112 &&
                  FIELD_OFFSET(PCPIN_DESCRIPTOR, KsPinDescriptor) == 24,
              "pin descriptor");
static_assert(sizeof(PCFILTER_DESCRIPTOR) == 80 && FIELD_OFFSET(PCFILTER_DESCRIPTOR, Pins) == 24 &&
                  FIELD_OFFSET(PCFILTER_DESCRIPTOR, Connections) == 56 &&
                  FIELD_OFFSET(PCFILTER_DESCRIPTOR, Categories) == 72,
              "filter descriptor");
static_assert(sizeof(PCNODE_DESCRIPTOR) == 32 && sizeof(PCPROPERTY_ITEM) == 24 &&
                  sizeof(PCAUTOMATION_TABLE) == 56 &&
                  FIELD_OFFSET(PCAUTOMATION_TABLE, Events) == 40,
              "automation tables");
static_assert(sizeof(PCPROPERTY_REQUEST) == 72 &&
                  FIELD_OFFSET(PCPROPERTY_REQUEST, ValueSize) == 48 &&
                  FIELD_OFFSET(PCPROPERTY_REQUEST, Irp) == 64,
              "property request");
static_assert(PORT_CLASS_DEVICE_EXTENSION_SIZE == 512, "the port class's extension area");

// "QPcP" in a pool dump.
#define PROBE_POOLTAG ((ULONG)'Q' | ((ULONG)'P' << 8) | ((ULONG)'c' << 16) | ((ULONG)'P' << 24))

static void ProbeNote(PROBE_INTERSECTION* entry, ULONG pin, PKSDATARANGE client, ULONG own)
{
    entry->pin = pin;
    entry->clientMaxFrequency = ((PKSDATARANGE_AUDIO)client)->MaximumSampleFrequency;
    entry->ownRangeIndex = own;
}

// ---------------------------------------------------------------- wave filter

static KSDATARANGE_AUDIO g_pcm48k16 = {{{sizeof(KSDATARANGE_AUDIO),
                                         0,
                                         0,
                                         0,
                                         {STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO)},
                                         {STATICGUIDOF(KSDATAFORMAT_SUBTYPE_PCM)},
                                         {STATICGUIDOF(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)}}},
                                       2,
                                       16,
                                       16,
                                       48000,
                                       48000};
static KSDATARANGE_AUDIO g_pcmWide = {{{sizeof(KSDATARANGE_AUDIO),
                                        0,
                                        0,
                                        0,
                                        {STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO)},
                                        {STATICGUIDOF(KSDATAFORMAT_SUBTYPE_PCM)},
                                        {STATICGUIDOF(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)}}},
                                      2,
                                      16,
                                      24,
                                      44100,
                                      96000};
static KSDATARANGE g_analog = {{sizeof(KSDATARANGE),
                                0,
                                0,
                                0,
                                {STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO)},
                                {STATICGUIDOF(KSDATAFORMAT_SUBTYPE_ANALOG)},
                                {STATICGUIDOF(KSDATAFORMAT_SPECIFIER_NONE)}}};

static PKSDATARANGE g_pcmRanges[] = {(PKSDATARANGE)&g_pcm48k16, (PKSDATARANGE)&g_pcmWide};
static PKSDATARANGE g_analogRanges[] = {&g_analog};

static NTSTATUS NTAPI ProbeChannelConfig(PPCPROPERTY_REQUEST request)
{
    if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
        if (request->ValueSize < sizeof(ULONG)) {
            request->ValueSize = sizeof(ULONG);
            return STATUS_BUFFER_OVERFLOW;
        }
        *(PULONG)request->Value = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
        request->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    if (request->ValueSize < sizeof(KSAUDIO_CHANNEL_CONFIG)) {
        request->ValueSize = sizeof(KSAUDIO_CHANNEL_CONFIG);
        return STATUS_BUFFER_TOO_SMALL;
    }
    PKSAUDIO_CHANNEL_CONFIG config = (PKSAUDIO_CHANNEL_CONFIG)request->Value;
    if (request->Verb & KSPROPERTY_TYPE_SET) {
        if (config->ActiveSpeakerPositions != KSAUDIO_SPEAKER_STEREO &&
            config->ActiveSpeakerPositions != KSAUDIO_SPEAKER_QUAD) {
            return STATUS_INVALID_PARAMETER;
        }
        g_probeLog.channelConfig = (ULONG)config->ActiveSpeakerPositions;
    } else {
        config->ActiveSpeakerPositions = (LONG)g_probeLog.channelConfig;
    }
    request->ValueSize = sizeof(KSAUDIO_CHANNEL_CONFIG);
    return STATUS_SUCCESS;
}

static NTSTATUS NTAPI ProbeComponentId(PPCPROPERTY_REQUEST request)
{
    if (request->ValueSize < sizeof(KSCOMPONENTID)) {
        request->ValueSize = sizeof(KSCOMPONENTID);
        return request->ValueSize == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
    }
    PKSCOMPONENTID id = (PKSCOMPONENTID)request->Value;
    RtlZeroMemory(id, sizeof(*id));
    id->Manufacturer = KSCATEGORY_AUDIO;
    id->Version = 1;
    id->Revision = 2;
    request->ValueSize = sizeof(KSCOMPONENTID);
    return STATUS_SUCCESS;
}

static const PCPROPERTY_ITEM g_dacProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, ProbeChannelConfig},
};
DEFINE_PCAUTOMATION_TABLE_PROP(g_dacAutomation, g_dacProperties);

static const PCPROPERTY_ITEM g_filterProperties[] = {
    {&KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET, ProbeComponentId},
};
DEFINE_PCAUTOMATION_TABLE_PROP(g_waveAutomation, g_filterProperties);

static const PCPIN_DESCRIPTOR g_wavePins[] = {
    {2,
     1,
     0,
     NULL,
     {0,
      NULL,
      0,
      NULL,
      SIZEOF_ARRAY(g_pcmRanges),
      g_pcmRanges,
      KSPIN_DATAFLOW_IN,
      KSPIN_COMMUNICATION_SINK,
      &KSCATEGORY_AUDIO,
      NULL,
      {0}}},
    {0,
     0,
     0,
     NULL,
     {0,
      NULL,
      0,
      NULL,
      SIZEOF_ARRAY(g_analogRanges),
      g_analogRanges,
      KSPIN_DATAFLOW_OUT,
      KSPIN_COMMUNICATION_NONE,
      &KSCATEGORY_AUDIO,
      NULL,
      {0}}},
    {1,
     1,
     0,
     NULL,
     {0,
      NULL,
      0,
      NULL,
      SIZEOF_ARRAY(g_pcmRanges),
      g_pcmRanges,
      KSPIN_DATAFLOW_OUT,
      KSPIN_COMMUNICATION_SINK,
      &KSCATEGORY_AUDIO,
      NULL,
      {0}}},
};

static const PCNODE_DESCRIPTOR g_waveNodes[] = {{0, &g_dacAutomation, &KSNODETYPE_DAC, NULL}};

static const PCCONNECTION_DESCRIPTOR g_waveConnections[] = {
    {PCFILTER_NODE, PROBE_PIN_RENDER, PROBE_NODE_DAC, 1},
    {PROBE_NODE_DAC, 0, PCFILTER_NODE, PROBE_PIN_RENDER_BRIDGE},
};

static PCFILTER_DESCRIPTOR g_waveFilter = {0,
                                           &g_waveAutomation,
                                           sizeof(PCPIN_DESCRIPTOR),
                                           SIZEOF_ARRAY(g_wavePins),
                                           g_wavePins,
                                           sizeof(PCNODE_DESCRIPTOR),
                                           SIZEOF_ARRAY(g_waveNodes),
                                           g_waveNodes,
                                           SIZEOF_ARRAY(g_waveConnections),
                                           g_waveConnections,
                                           0,
                                           NULL};

// ---------------------------------------------------------------- wave stream

class CProbeStream : public IMiniportWavePciStream, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    DEFINE_STD_CONSTRUCTOR(CProbeStream);
    ~CProbeStream();

    NTSTATUS Init(PPORTWAVEPCISTREAM portStream, BOOLEAN capture, PKSDATAFORMAT format);

    STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT DataFormat);
    STDMETHODIMP_(NTSTATUS) SetState(KSSTATE State);
    STDMETHODIMP_(NTSTATUS) GetPosition(PULONGLONG Position);
    STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(PLONGLONG PhysicalPosition);
    STDMETHODIMP_(NTSTATUS) GetAllocatorFraming(PKSALLOCATOR_FRAMING AllocatorFraming);
    STDMETHODIMP_(NTSTATUS) RevokeMappings(PVOID FirstTag, PVOID LastTag, PULONG MappingsRevoked);
    STDMETHODIMP_(void) MappingAvailable(void);
    STDMETHODIMP_(void) Service(void);

    PSERVICEGROUP m_serviceGroup;

private:
    void Move();

    PPORTWAVEPCISTREAM m_portStream;
    BOOLEAN m_capture;
    BOOLEAN m_running;
    ULONG m_blockAlign;
    ULONG m_rate;
    ULONGLONG m_position;
    ULONG_PTR m_nextTag;
};

CProbeStream::~CProbeStream()
{
    if (m_serviceGroup) {
        m_serviceGroup->Release();
    }
    if (m_portStream) {
        m_portStream->Release();
    }
    g_probeLog.streamsOpen--;
}

STDMETHODIMP_(NTSTATUS) CProbeStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown)) {
        *object = PVOID(PUNKNOWN(PMINIPORTWAVEPCISTREAM(this)));
    } else if (IsEqualGUID(iid, IID_IMiniportWavePciStream)) {
        *object = PVOID(PMINIPORTWAVEPCISTREAM(this));
    } else {
        *object = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    PUNKNOWN(*object)->AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CProbeStream::Init(PPORTWAVEPCISTREAM portStream, BOOLEAN capture, PKSDATAFORMAT format)
{
    m_portStream = portStream;
    m_portStream->AddRef();
    m_capture = capture;
    m_nextTag = 1;
    g_probeLog.portStream = portStream;
    g_probeLog.streamsOpen++;
    NTSTATUS status = SetFormat(format);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PcNewServiceGroup(&m_serviceGroup, NULL);
    g_probeLog.serviceGroup = m_serviceGroup;
    return status;
}

STDMETHODIMP_(NTSTATUS) CProbeStream::SetFormat(PKSDATAFORMAT DataFormat)
{
    if (m_running || DataFormat->FormatSize < sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PWAVEFORMATEX wave = &((PKSDATAFORMAT_WAVEFORMATEX)DataFormat)->WaveFormatEx;
    m_blockAlign = wave->nBlockAlign;
    m_rate = wave->nSamplesPerSec;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CProbeStream::SetState(KSSTATE State)
{
    if (g_probeLog.states < PROBE_LOG_ENTRIES) {
        g_probeLog.state[g_probeLog.states++] = State;
    }
    m_running = State == KSSTATE_RUN;
    if (State == KSSTATE_STOP) {
        m_position = 0;
    }
    Move(); // a running stream takes what the port has at once
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CProbeStream::GetPosition(PULONGLONG Position)
{
    *Position = m_position;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CProbeStream::NormalizePhysicalPosition(PLONGLONG PhysicalPosition)
{
    *PhysicalPosition = (_100NS_UNITS_PER_SECOND / m_blockAlign) * *PhysicalPosition / m_rate;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CProbeStream::GetAllocatorFraming(PKSALLOCATOR_FRAMING AllocatorFraming)
{
    AllocatorFraming->RequirementsFlags =
        KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY | KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
    AllocatorFraming->PoolType = NonPagedPool;
    AllocatorFraming->Frames = 1;
    AllocatorFraming->FrameSize = m_blockAlign * 256;
    AllocatorFraming->FileAlignment = FILE_LONG_ALIGNMENT;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CProbeStream::RevokeMappings(PVOID, PVOID, PULONG MappingsRevoked)
{
    g_probeLog.revokeCalls++;
    *MappingsRevoked = 0;
    return STATUS_SUCCESS;
}

// Takes what the port has, one mapping at a time, and gives it back used.
void CProbeStream::Move()
{
    if (!m_running || !g_probeLog.consumeInService) {
        return;
    }
    for (;;) {
        PHYSICAL_ADDRESS physical;
        PVOID address;
        ULONG bytes;
        ULONG flags;
        PVOID tag = (PVOID)m_nextTag;
        if (!NT_SUCCESS(m_portStream->GetMapping(tag, &physical, &address, &bytes, &flags))) {
            return;
        }
        m_nextTag++;
        PUCHAR data = (PUCHAR)address;
        for (ULONG i = 0; i < bytes; i++) {
            if (m_capture) {
                data[i] = (UCHAR)(m_position + i);
            } else if (g_probeLog.renderedBytes < PROBE_RENDER_BYTES) {
                g_probeLog.rendered[g_probeLog.renderedBytes++] = data[i];
            }
        }
        if (m_capture) {
            g_probeLog.capturedBytes += bytes;
        }
        m_position += bytes;
        m_portStream->ReleaseMapping(tag);
    }
}

STDMETHODIMP_(void) CProbeStream::MappingAvailable(void)
{
    g_probeLog.mappingAvailableCalls++;
    Move();
}

STDMETHODIMP_(void) CProbeStream::Service(void)
{
    g_probeLog.serviceIrql = KeGetCurrentIrql();
    g_probeLog.streamServices++;
    Move();
}

// ---------------------------------------------------------------- wave miniport

class CProbeWave : public IMiniportWavePci, public IPowerNotify, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    DEFINE_STD_CONSTRUCTOR(CProbeWave);
    ~CProbeWave();

    IMP_IMiniport;
    STDMETHODIMP_(NTSTATUS)
    Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVEPCI Port,
         PSERVICEGROUP* ServiceGroup);
    STDMETHODIMP_(NTSTATUS)
    NewStream(PMINIPORTWAVEPCISTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
              PPORTWAVEPCISTREAM PortStream, ULONG Pin, BOOLEAN Capture, PKSDATAFORMAT DataFormat,
              PDMACHANNEL* DmaChannel, PSERVICEGROUP* ServiceGroup);
    STDMETHODIMP_(void) Service(void);
    STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE PowerState);

private:
    PPORTWAVEPCI m_port;
    PDMACHANNEL m_dmaChannel;
};

CProbeWave::~CProbeWave()
{
    if (m_dmaChannel) {
        m_dmaChannel->Release();
    }
    if (m_port) {
        m_port->Release();
    }
}

STDMETHODIMP_(NTSTATUS) CProbeWave::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) ||
        IsEqualGUID(iid, IID_IMiniportWavePci)) {
        *object = PVOID(PMINIPORTWAVEPCI(this));
    } else if (IsEqualGUID(iid, IID_IPowerNotify)) {
        *object = PVOID(PPOWERNOTIFY(this));
    } else {
        *object = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    PUNKNOWN(*object)->AddRef();
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CProbeWave::GetDescription(PPCFILTER_DESCRIPTOR* Description)
{
    *Description = &g_waveFilter;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CProbeWave::DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange,
                                  PKSDATARANGE MatchingDataRange, ULONG OutputBufferLength,
                                  PVOID ResultantFormat, PULONG ResultantFormatLength)
{
    ULONG own = MatchingDataRange == g_pcmRanges[0] ? 0 : 1;
    if (g_probeLog.intersections < PROBE_LOG_ENTRIES) {
        ProbeNote(&g_probeLog.intersection[g_probeLog.intersections], PinId, DataRange, own);
    }
    g_probeLog.intersections++;
    if (PinId == PROBE_PIN_CAPTURE && !g_probeLog.intersectCapture) {
        return STATUS_NOT_IMPLEMENTED;
    }
    PKSDATARANGE_AUDIO client = (PKSDATARANGE_AUDIO)DataRange;
    PKSDATARANGE_AUDIO mine = (PKSDATARANGE_AUDIO)MatchingDataRange;
    if (client->MaximumSampleFrequency < mine->MinimumSampleFrequency ||
        client->MinimumSampleFrequency > mine->MaximumSampleFrequency) {
        return STATUS_NO_MATCH;
    }
    if (OutputBufferLength == 0) {
        *ResultantFormatLength = sizeof(KSDATAFORMAT_WAVEFORMATEX);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (OutputBufferLength < sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    PKSDATAFORMAT_WAVEFORMATEX format = (PKSDATAFORMAT_WAVEFORMATEX)ResultantFormat;
    format->DataFormat = *MatchingDataRange;
    format->DataFormat.FormatSize = sizeof(KSDATAFORMAT_WAVEFORMATEX);
    WAVEFORMATEX* wave = &format->WaveFormatEx;
    wave->wFormatTag = WAVE_FORMAT_PCM;
    wave->nChannels = 2;
    wave->wBitsPerSample = 16;
    wave->nSamplesPerSec = mine->MaximumSampleFrequency < client->MaximumSampleFrequency
                               ? mine->MaximumSampleFrequency
                               : client->MaximumSampleFrequency;
    wave->nBlockAlign = 4;
    wave->nAvgBytesPerSec = wave->nSamplesPerSec * 4;
    wave->cbSize = 0;
    format->DataFormat.SampleSize = 4;
    *ResultantFormatLength = sizeof(KSDATAFORMAT_WAVEFORMATEX);
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CProbeWave::Init(PUNKNOWN, PRESOURCELIST, PPORTWAVEPCI Port, PSERVICEGROUP* ServiceGroup)
{
    m_port = Port;
    m_port->AddRef();
    g_probeLog.port = Port;
    *ServiceGroup = NULL;
    g_probeLog.channelConfig = KSAUDIO_SPEAKER_STEREO;
    g_probeLog.miniportPower = PowerDeviceD0;
    return m_port->NewMasterDmaChannel(&m_dmaChannel, NULL, NonPagedPool, NULL, TRUE, TRUE, FALSE,
                                       FALSE, (DMA_WIDTH)-1, (DMA_SPEED)-1, 0, 0);
}

STDMETHODIMP_(NTSTATUS)
CProbeWave::NewStream(PMINIPORTWAVEPCISTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                      PPORTWAVEPCISTREAM PortStream, ULONG, BOOLEAN Capture,
                      PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                      PSERVICEGROUP* ServiceGroup)
{
    CProbeStream* stream = new (PoolType, PROBE_POOLTAG) CProbeStream(OuterUnknown);
    if (stream == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    stream->AddRef();
    NTSTATUS status = stream->Init(PortStream, Capture, DataFormat);
    if (!NT_SUCCESS(status)) {
        stream->Release();
        *Stream = NULL;
        return status;
    }
    *Stream = stream;
    *DmaChannel = m_dmaChannel;
    m_dmaChannel->AddRef();
    *ServiceGroup = stream->m_serviceGroup;
    stream->m_serviceGroup->AddRef();
    return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CProbeWave::Service(void) {}

STDMETHODIMP_(void) CProbeWave::PowerChangeNotify(POWER_STATE PowerState)
{
    g_probeLog.powerNotifies++;
    g_probeLog.miniportPower = PowerState.DeviceState;
}

// ---------------------------------------------------------------- topology miniport

static const PCPIN_DESCRIPTOR g_topoPins[] = {
    {0,
     0,
     0,
     NULL,
     {0,
      NULL,
      0,
      NULL,
      SIZEOF_ARRAY(g_analogRanges),
      g_analogRanges,
      KSPIN_DATAFLOW_IN,
      KSPIN_COMMUNICATION_NONE,
      &KSNODETYPE_LEGACY_AUDIO_CONNECTOR,
      NULL,
      {0}}},
    {0,
     0,
     0,
     NULL,
     {0,
      NULL,
      0,
      NULL,
      SIZEOF_ARRAY(g_analogRanges),
      g_analogRanges,
      KSPIN_DATAFLOW_OUT,
      KSPIN_COMMUNICATION_NONE,
      &KSNODETYPE_SPEAKER,
      NULL,
      {0}}},
};

static const PCCONNECTION_DESCRIPTOR g_topoConnections[] = {{PCFILTER_NODE, 0, PCFILTER_NODE, 1}};

static PCFILTER_DESCRIPTOR g_topoFilter = {0,
                                           NULL,
                                           sizeof(PCPIN_DESCRIPTOR),
                                           SIZEOF_ARRAY(g_topoPins),
                                           g_topoPins,
                                           sizeof(PCNODE_DESCRIPTOR),
                                           0,
                                           NULL,
                                           SIZEOF_ARRAY(g_topoConnections),
                                           g_topoConnections,
                                           0,
                                           NULL};

class CProbeTopology : public IMiniportTopology, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    DEFINE_STD_CONSTRUCTOR(CProbeTopology);
    ~CProbeTopology();

    IMP_IMiniport;
    STDMETHODIMP_(NTSTATUS)
    Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port);

private:
    PPORTTOPOLOGY m_port;
};

CProbeTopology::~CProbeTopology()
{
    if (m_port) {
        m_port->Release();
    }
}

STDMETHODIMP_(NTSTATUS) CProbeTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) ||
        IsEqualGUID(iid, IID_IMiniportTopology)) {
        *object = PVOID(PMINIPORTTOPOLOGY(this));
        PUNKNOWN(*object)->AddRef();
        return STATUS_SUCCESS;
    }
    *object = NULL;
    return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CProbeTopology::GetDescription(PPCFILTER_DESCRIPTOR* Description)
{
    *Description = &g_topoFilter;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CProbeTopology::DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG)
{
    return STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(NTSTATUS) CProbeTopology::Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY Port)
{
    m_port = Port;
    m_port->AddRef();
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- adapter

class CProbeAdapter : public IAdapterPowerManagement, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    DEFINE_STD_CONSTRUCTOR(CProbeAdapter);
    IMP_IAdapterPowerManagement;
};

STDMETHODIMP_(NTSTATUS) CProbeAdapter::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAdapterPowerManagement)) {
        *object = PVOID(PADAPTERPOWERMANAGEMENT(this));
        PUNKNOWN(*object)->AddRef();
        return STATUS_SUCCESS;
    }
    *object = NULL;
    return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(void) CProbeAdapter::PowerChangeState(POWER_STATE NewState)
{
    g_probeLog.adapterPowerChanges++;
    g_probeLog.adapterPower = NewState.DeviceState;
}

STDMETHODIMP_(NTSTATUS) CProbeAdapter::QueryPowerChangeState(POWER_STATE)
{
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CProbeAdapter::QueryDeviceCapabilities(PDEVICE_CAPABILITIES)
{
    return STATUS_SUCCESS;
}

static WCHAR g_waveName[] = L"ProbeWave";
static WCHAR g_topoName[] = L"ProbeTopo";

static NTSTATUS ProbeNewSubdevice(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources,
                                  REFCLSID portClass, PUNKNOWN miniport, PWCHAR name,
                                  PUNKNOWN* registered)
{
    PPORT port = NULL;
    NTSTATUS status = PcNewPort(&port, portClass);
    if (NT_SUCCESS(status)) {
        status = port->Init(device, irp, miniport, NULL, resources);
    }
    if (NT_SUCCESS(status)) {
        status = PcRegisterSubdevice(device, name, port);
    }
    if (NT_SUCCESS(status)) {
        status = port->QueryInterface(IID_IUnknown, (PVOID*)registered);
    }
    if (port) {
        port->Release();
    }
    miniport->Release();
    return status;
}

static NTSTATUS NTAPI ProbeStartDevice(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources)
{
    PUNKNOWN wave = NULL;
    PUNKNOWN topology = NULL;
    PUNKNOWN adapter = NULL;
    CProbeWave* waveMiniport = new (NonPagedPool, PROBE_POOLTAG) CProbeWave(NULL);
    CProbeTopology* topoMiniport = new (NonPagedPool, PROBE_POOLTAG) CProbeTopology(NULL);
    CProbeAdapter* power = new (NonPagedPool, PROBE_POOLTAG) CProbeAdapter(NULL);
    if (waveMiniport == NULL || topoMiniport == NULL || power == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    waveMiniport->AddRef();
    topoMiniport->AddRef();
    power->AddRef();
    NTSTATUS status =
        ProbeNewSubdevice(device, irp, resources, CLSID_PortWavePci,
                          PUNKNOWN(PMINIPORTWAVEPCI(waveMiniport)), g_waveName, &wave);
    NTSTATUS topoStatus =
        ProbeNewSubdevice(device, irp, NULL, CLSID_PortTopology,
                          PUNKNOWN(PMINIPORTTOPOLOGY(topoMiniport)), g_topoName, &topology);
    if (NT_SUCCESS(status)) {
        status = topoStatus;
    }
    if (NT_SUCCESS(status)) {
        status = PcRegisterPhysicalConnection(device, wave, PROBE_PIN_RENDER_BRIDGE, topology, 0);
    }
    if (NT_SUCCESS(status)) {
        adapter = PUNKNOWN(PADAPTERPOWERMANAGEMENT(power));
        status = PcRegisterAdapterPowerManagement(adapter, device);
    }
    power->Release();
    if (wave) {
        wave->Release();
    }
    if (topology) {
        topology->Release();
    }
    g_probeLog.startDeviceResult = status;
    return status;
}

extern "C" NTSTATUS ProbeAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject)
{
    return PcAddAdapterDevice(DriverObject, PhysicalDeviceObject, ProbeStartDevice, 4,
                              PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

extern "C" NTSTATUS ProbeDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    return PcInitializeAdapterDriver(DriverObject, RegistryPath, ProbeAddDevice);
}

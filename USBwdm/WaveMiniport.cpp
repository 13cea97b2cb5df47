/*
 * Runs one pair's wave filter for the port: Init binds the miniport to the bus and the port,
 * NewStream fills one slot per direction and pin, and ForgetStream empties it. The bus calls
 * NotifyStream, which looks up the slot's service group and passes it to the port; that group is
 * set and cleared through PublishServiceGroup. Power changes stop the device in D3 and restart the
 * open streams on the return to D0.
 */
#include "USBwdm/WaveMiniport.h"

#include "USBwdm/AdapterBus.h"
#include "USBwdm/FormatNegotiation.h"
#include "USBwdm/WaveStream.h"

namespace {

constexpr uint32_t WAVE_POWER_D0 = PowerDeviceD0;
constexpr uint32_t WAVE_POWER_D3 = PowerDeviceD3;

bool ValidSlot(uint32_t capture, uint32_t pin)
{
    return capture < WAVE_DIRECTIONS && pin < WAVE_PIN_SLOTS;
}

} // namespace

NTSTATUS CreateWaveMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE poolType)
{
    return CreatePoolObject<CWaveMiniport, IMiniportWavePci>(unknown, outer, poolType);
}

STDMETHODIMP_(NTSTATUS) CWaveMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    // A client must get the same IUnknown pointer on every query, so the cast goes through one
    // fixed base. IPowerNotify is another base with its own address.
    if (IsEqualGUID(iid, IID_IUnknown)) {
        *object = PVOID(PUNKNOWN(PMINIPORTWAVEPCI(this)));
    } else if (IsEqualGUID(iid, IID_IMiniport)) {
        *object = PVOID(PMINIPORT(PMINIPORTWAVEPCI(this)));
    } else if (IsEqualGUID(iid, IID_IMiniportWavePci)) {
        *object = PVOID(PMINIPORTWAVEPCI(this));
    } else if (IsEqualGUID(iid, IID_IPowerNotify)) {
        *object = PVOID(PPOWERNOTIFY(this));
    } else {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    PUNKNOWN(*object)->AddRef();
    return STATUS_SUCCESS;
}

CWaveMiniport::~CWaveMiniport()
{
    // The channel came from the port, so it's released first. Streams aren't referenced here, so
    // m_pLastStream is only cleared.
    if (m_pDmaChannel != nullptr) {
        m_pDmaChannel->Release();
        m_pDmaChannel = nullptr;
    }
    BusDispatch = nullptr;
    if (m_pPort != nullptr) {
        m_pPort->Release();
        m_pPort = nullptr;
    }
    m_pLastStream = nullptr;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniport::GetDescription(PPCFILTER_DESCRIPTOR* description)
{
    *description = &g_WaveFilterDescriptor;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CWaveMiniport::DataRangeIntersection(ULONG pin, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                                     ULONG outputLength, PVOID result, PULONG resultLength)
{
    // The bridge pins carry analog ranges: the port's own matching serves them.
    if (pin != WAVE_PIN_RENDER && pin != WAVE_PIN_CAPTURE) {
        return STATUS_NOT_IMPLEMENTED;
    }
    return IntersectPcm(BusGetSampleRate(0), pin, clientRange, ownRange, outputLength, result,
                        resultLength);
}

STDMETHODIMP_(NTSTATUS)
CWaveMiniport::Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORTWAVEPCI port,
                    PSERVICEGROUP* serviceGroup)
{
    UNREFERENCED_PARAMETER(resources);
    *serviceGroup = nullptr;
    NTSTATUS status = ReadAdapterBus(adapter, &BusDispatch, &BusContext, &SubdeviceIndex);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_pLastStream = nullptr;

    m_pPort = port;
    m_pPort->AddRef();

    m_newStreamCapture = 0;
    for (uint32_t direction = 0; direction < WAVE_DIRECTIONS; ++direction) {
        for (uint32_t pin = 0; pin < WAVE_PIN_SLOTS; ++pin) {
            m_serviceGroups[direction][pin] = nullptr;
            m_pinOpen[direction][pin] = 0;
            m_streams[direction][pin] = nullptr;
        }
    }
    m_speakerChannels = WAVE_PAIR_CHANNELS;
    m_powerState = WAVE_POWER_D0;
    m_speakerMask = KSAUDIO_SPEAKER_STEREO;

    // Init's result is that of the channel. If this fails, the port reference stays until the
    // destructor drops it.
    return m_pPort->NewMasterDmaChannel(&m_pDmaChannel, nullptr, NonPagedPool, nullptr, TRUE, TRUE,
                                        FALSE, FALSE, DMA_WIDTH(-1), DMA_SPEED(-1), 0, 0);
}

STDMETHODIMP_(NTSTATUS)
CWaveMiniport::NewStream(PMINIPORTWAVEPCISTREAM* stream, PUNKNOWN outer, POOL_TYPE poolType,
                         PPORTWAVEPCISTREAM portStream, ULONG pin, BOOLEAN capture,
                         PKSDATAFORMAT format, PDMACHANNEL* dmaChannel, PSERVICEGROUP* serviceGroup)
{
    *stream = nullptr;
    const uint32_t direction = capture ? 1 : 0;
    const ULONG expectedPin = capture ? WAVE_PIN_CAPTURE : WAVE_PIN_RENDER;
    m_newStreamCapture = uint8_t(direction);
    if (pin != expectedPin) {
        return STATUS_INVALID_PARAMETER;
    }
    // The pin is 0 or 2 by now, which keeps the index inside the six slots.
    if (m_pinOpen[direction][pin] == 1) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = ValidateFormat(format);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CWaveMiniportStream* created = nullptr;
    status = CreateWaveMiniportStream(&created, outer, poolType);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PSERVICEGROUP group = nullptr;
    status = created->Init(this, portStream, SubdeviceIndex, pin, capture, format, &group);
    if (!NT_SUCCESS(status)) {
        // The slot is filled only after the stream's Init succeeds, so a failure needs nothing
        // undone here beyond this release.
        created->Release();
        return status;
    }
    *serviceGroup = group;
    *stream = PMINIPORTWAVEPCISTREAM(created);
    // The caller receives its own reference to the shared channel; the miniport's stays until its
    // destructor.
    m_pDmaChannel->AddRef();
    *dmaChannel = m_pDmaChannel;
    m_pLastStream = created;
    m_pinOpen[direction][pin] = 1;
    m_streams[direction][pin] = created;
    // The slot starts without a group, so notifications are dropped until one is published for the
    // new stream.
    PublishServiceGroup(direction, pin, nullptr);
    return STATUS_SUCCESS;
}

// Init gave the port no service group for the miniport, so there's nothing to do here.
STDMETHODIMP_(void) CWaveMiniport::Service() {}

void CWaveMiniport::NotifyStream(uint32_t capture, uint32_t pin, void* context)
{
    CWaveMiniport* miniport = static_cast<CWaveMiniport*>(context);
    if (miniport == nullptr || miniport->m_pPort == nullptr || !ValidSlot(capture, pin)) {
        return;
    }
    // Exchanging null for null changes nothing and serves as an atomic read, the counterpart of
    // the exchange in PublishServiceGroup, which can run at the same time on another processor.
    PSERVICEGROUP group = static_cast<PSERVICEGROUP>(InterlockedCompareExchangePointer(
        reinterpret_cast<PVOID volatile*>(&miniport->m_serviceGroups[capture][pin]), nullptr,
        nullptr));
    if (group != nullptr) {
        miniport->m_pPort->Notify(group);
    }
}

void CWaveMiniport::PublishServiceGroup(uint32_t capture, uint32_t pin, PSERVICEGROUP group)
{
    if (ValidSlot(capture, pin)) {
        InterlockedExchangePointer(
            reinterpret_cast<PVOID volatile*>(&m_serviceGroups[capture][pin]), group);
    }
}

void CWaveMiniport::ForgetStream(const CWaveMiniportStream* stream, uint32_t capture, uint32_t pin)
{
    if (m_pLastStream == stream) {
        m_pLastStream = nullptr;
    }
    // A stream whose Init failed never took its slot.
    if (!ValidSlot(capture, pin) || m_streams[capture][pin] != stream) {
        return;
    }
    // The group goes first, so that NotifyStream no longer finds it when the slot is marked free.
    PublishServiceGroup(capture, pin, nullptr);
    m_pinOpen[capture][pin] = 0;
    m_streams[capture][pin] = nullptr;
}

STDMETHODIMP_(void) CWaveMiniport::PowerChangeNotify(POWER_STATE state)
{
    const uint32_t next = uint32_t(state.DeviceState);
    // Repeated states and values outside D0 to D3 are ignored, so a second D3 doesn't send a
    // second stop.
    if (next == m_powerState || next < WAVE_POWER_D0 || next > WAVE_POWER_D3) {
        return;
    }
    m_powerState = next;
    if (next == WAVE_POWER_D3) {
        BusStop(BUS_STOP_ALL, 0, 0, 0);
        m_haltedForPower = 1;
        return;
    }
    // The stop of D3 halted the device for every client; what still runs
    // here enables its channels again, which starts the device.
    if (next == WAVE_POWER_D0 && m_haltedForPower != 0) {
        m_haltedForPower = 0;
        for (auto& direction : m_streams) {
            for (CWaveMiniportStream* stream : direction) {
                if (stream != nullptr) {
                    stream->RestartAfterPowerDown();
                }
            }
        }
    }
}

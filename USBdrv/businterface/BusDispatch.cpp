// BusDispatch: the table of the 24 request codes, the requests that need
// no channel, and the interface's reference count.

#include "USBdrv/businterface/BusInterface.h"

#include "USBdrv/businterface/BusChannels.h"
#include "USBdrv/device/DrvDevice.h"
#include "USBdrv/device/DrvFdoExtension.h"

namespace {

constexpr uint32_t BUS_REQUEST_CODES = 24;
constexpr uint32_t BUS_MIDI_IN_EMPTY = 0xFFFF;
constexpr uint32_t BUS_CHANNEL_COUNT = 4;
constexpr uint32_t BUS_SAMPLE_BITS = 32;

using BusHandler = void(CDrvDevice* device, void* params);

// Requests that start the streams or a thread are not served once the USB
// device is gone; its object stays only for the audio driver to let go.
bool DeviceGone(const CDrvDevice* device)
{
    const auto* extension =
        static_cast<const DrvFdoExtension*>(device->m_pFunctionDevice->DeviceExtension);
    const uint32_t state = DrvPnpState(extension);
    return state == DRVPNP_SURPRISE_REMOVED || state == DRVPNP_REMOVED;
}

void RegisterNotify(CDrvDevice* device, void* params)
{
    BusRegisterNotify(device, static_cast<BusNotifyParams*>(params));
}

void StorePair(CDrvDevice* device, void* params)
{
    const auto* pair = static_cast<BusPairParams*>(params);
    if (pair->index < BUS_PAIR_SLOTS) {
        device->m_busState.pairs[pair->index] = {pair->first, pair->second};
    }
}

void SetCaptureBuffer(CDrvDevice* device, void* params)
{
    BusSetCaptureBuffer(device->m_pUsbCommon, static_cast<BusBufferParams*>(params));
}

void Start(CDrvDevice* device, void* params)
{
    if (!DeviceGone(device)) {
        BusStart(device->m_pUsbCommon, static_cast<BusStreamParams*>(params));
    }
}

void Stop(CDrvDevice* device, void* params)
{
    BusStop(device->m_pUsbCommon, static_cast<BusStreamParams*>(params));
}

void SetFormat(CDrvDevice* device, void* params)
{
    auto* format = static_cast<BusFormatParams*>(params);
    CUsbCommon* engine = device->m_pUsbCommon;
    if (!DeviceGone(device)) {
        engine->SetPendingNonPcm(format->nonPcm);
        engine->SetSampleWidths(format->sampleRate);
        engine->ChangeRateWithFormat(format->sampleRate);
    }
    format->status = 0;
}

void GetSampleRate(CDrvDevice* device, void* params)
{
    auto* rate = static_cast<BusRateParams*>(params);
    rate->currentRate = device->m_pUsbCommon->GetSampleRate(rate->requestedRate);
}

void ResetMidiCounts(CDrvDevice* device)
{
    for (int32_t& opens : device->m_busState.midiPortOpens) {
        opens = 0;
    }
}

void MidiResetStatus(CDrvDevice* device, void* params)
{
    ResetMidiCounts(device);
    static_cast<BusStatusParams*>(params)->status = 0;
}

void MidiReset(CDrvDevice* device, void* params)
{
    UNREFERENCED_PARAMETER(params);
    ResetMidiCounts(device);
}

void MidiOutByte(CDrvDevice* device, void* params)
{
    auto* midi = static_cast<BusMidiParams*>(params);
    midi->value = device->m_pUsbCommon->MidiOutByte(midi->data);
}

void MidiInByte(CDrvDevice* device, void* params)
{
    auto* midi = static_cast<BusMidiParams*>(params);
    const int32_t value = device->m_pUsbCommon->MidiInByte();
    midi->value = value < 0 ? BUS_MIDI_IN_EMPTY : static_cast<uint32_t>(value);
}

void MidiPortOpen(CDrvDevice* device, void* params)
{
    const auto* midi = static_cast<BusMidiParams*>(params);
    if (midi->port >= BUS_MIDI_PORTS || midi->value > 1) {
        return;
    }
    device->m_busState.midiPortOpens[midi->port] += midi->value == 1 ? 1 : -1;
    device->m_pUsbCommon->MidiPortOpen(midi->input, midi->value);
}

void GetBufferFrames(CDrvDevice* device, void* params)
{
    static_cast<BusFramesParams*>(params)->frames = device->m_pUsbCommon->GetLatency();
}

void Nothing(CDrvDevice* device, void* params)
{
    UNREFERENCED_PARAMETER(device);
    UNREFERENCED_PARAMETER(params);
}

void Reserved18(CDrvDevice* device, void* params)
{
    UNREFERENCED_PARAMETER(device);
    static_cast<BusClientParams*>(params)->active = 0;
}

void GetChannelCounts(CDrvDevice* device, void* params)
{
    UNREFERENCED_PARAMETER(device);
    auto* counts = static_cast<BusCountParams*>(params);
    counts->first = BUS_CHANNEL_COUNT;
    counts->second = BUS_CHANNEL_COUNT;
}

void GetSampleBits(CDrvDevice* device, void* params)
{
    UNREFERENCED_PARAMETER(device);
    auto* bits = static_cast<BusCountParams*>(params);
    bits->first = BUS_SAMPLE_BITS;
    bits->second = BUS_SAMPLE_BITS;
}

void SetRingBuffer(CDrvDevice* device, void* params)
{
    BusSetRingBuffer(device->m_pUsbCommon, static_cast<BusRingParams*>(params));
}

// A kind or direction outside the engine's tables has no active channel.
void IsClientActive(CDrvDevice* device, void* params)
{
    auto* client = static_cast<BusClientParams*>(params);
    const bool any = client->kind < 0 || client->direction < 0;
    if (!any && (static_cast<uint32_t>(client->kind) >= ENGINE_CLIENT_KINDS ||
                 static_cast<uint32_t>(client->direction) >= ENGINE_DIRECTIONS)) {
        client->active = 0;
        return;
    }
    client->active = QueryClientActive(device, client->kind, client->direction);
}

// BUSREQ_APPLY_SETTINGS_ASYNC is refused: nothing fills the block it would
// apply, and a thread of its own would outlive the device's teardown.
constexpr BusHandler* const BUS_HANDLERS[BUS_REQUEST_CODES] = {
    &RegisterNotify, &StorePair,     &SetCaptureBuffer, &Start,          &Stop,
    &SetFormat,      &GetSampleRate, &MidiResetStatus,  &MidiReset,      &MidiOutByte,
    &MidiInByte,     &MidiPortOpen,  &GetBufferFrames,  &Nothing,        &Nothing,
    &Nothing,        &Nothing,       &Nothing,          &Reserved18,     &GetChannelCounts,
    &GetSampleBits,  &Nothing,       &SetRingBuffer,    &IsClientActive,
};

} // namespace

void BusDispatch(void* busContext, uint32_t code, void* params)
{
    if (code >= BUS_REQUEST_CODES) {
        return;
    }
    auto* device = static_cast<CDrvDevice*>(busContext);
    if (device->m_pUsbCommon == nullptr) {
        if (code == BUSREQ_GET_BUFFER_FRAMES) {
            static_cast<BusFramesParams*>(params)->frames = 0;
        }
        return;
    }
    BUS_HANDLERS[code](device, params);
}

void BusInterfaceReference(void* context)
{
    InterlockedIncrement(&static_cast<DrvFdoExtension*>(context)->interfaceRefs);
}

void BusInterfaceDereference(void* context)
{
    volatile LONG* refs = &static_cast<DrvFdoExtension*>(context)->interfaceRefs;
    for (LONG count = InterlockedCompareExchange(refs, 0, 0); count > 0;) {
        const LONG seen = InterlockedCompareExchange(refs, count - 1, count);
        if (seen == count) {
            return;
        }
        count = seen;
    }
}

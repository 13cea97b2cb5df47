// The senders through which the wave miniport and its streams call the USB
// device driver. Each record lives on the caller's stack for the call.

#include "USBwdm/WaveMiniport.h"

namespace {

// With no dispatch routine the record stays as the caller filled it. Senders that return a value
// therefore preset the field to the answer that means failure or nothing.
template <typename Record> void Send(CWaveMiniport* miniport, uint32_t code, Record* record)
{
    if (miniport->BusDispatch != nullptr) {
        miniport->BusDispatch(miniport->BusContext, code, record);
    }
}

} // namespace

void CWaveMiniport::BusRegisterNotify(uint32_t capture, uint32_t pin, bool enable)
{
    BusNotifyParams params = {};
    params.capture = capture;
    // Registration is for this miniport's own pair, whereas the start, stop, format and buffer
    // senders take the subdevice from the caller.
    params.subdevice = SubdeviceIndex;
    params.pin = pin;
    // Switching off sends the same direction, pair and pin with a null callback and context. The
    // context must be the miniport itself, as NotifyStream casts it straight back.
    params.callback = enable ? &CWaveMiniport::NotifyStream : nullptr;
    params.context = enable ? this : nullptr;
    Send(this, BUSREQ_REGISTER_NOTIFY, &params);
}

void CWaveMiniport::BusSetCaptureBuffer(uint32_t capture, uint32_t subdevice, uint32_t pin,
                                        uint32_t channels, int32_t* buffer, uint32_t length,
                                        uint32_t stride)
{
    // The braces fill the record by position, so the arguments must keep the order of its members.
    BusBufferParams params = {capture, subdevice, pin, channels, buffer, length, stride};
    Send(this, BUSREQ_SET_CAPTURE_BUFFER, &params);
}

void CWaveMiniport::BusStart(uint32_t capture, uint32_t subdevice, uint32_t pin, uint32_t channels)
{
    BusStreamParams params = {capture, subdevice, pin, channels};
    Send(this, BUSREQ_START, &params);
}

void CWaveMiniport::BusStop(uint32_t capture, uint32_t subdevice, uint32_t pin, uint32_t channels)
{
    // PowerChangeNotify passes BUS_STOP_ALL in place of a direction, with the other fields 0.
    BusStreamParams params = {capture, subdevice, pin, channels};
    Send(this, BUSREQ_STOP, &params);
}

uint32_t CWaveMiniport::BusSetFormat(uint32_t subdevice, uint32_t rate, uint32_t channels,
                                     uint32_t bits, uint32_t nonPcm, uint32_t capture)
{
    // A bus that cannot answer leaves the failure in place.
    BusFormatParams params = {
        subdevice, rate, channels, bits, nonPcm, capture, uint32_t(STATUS_UNSUCCESSFUL)};
    Send(this, BUSREQ_SET_FORMAT, &params);
    return params.status;
}

uint32_t CWaveMiniport::BusGetSampleRate(uint32_t requestedRate)
{
    // The rate is 0 when there is no dispatch routine. DataRangeIntersection asks with a requested
    // rate of 0 and takes the answer as the current rate.
    BusRateParams params = {requestedRate, 0};
    Send(this, BUSREQ_GET_SAMPLE_RATE, &params);
    return params.currentRate;
}

uint32_t CWaveMiniport::BusGetBufferFrames()
{
    BusFramesParams params = {0};
    Send(this, BUSREQ_GET_BUFFER_FRAMES, &params);
    return params.frames;
}

void CWaveMiniport::BusSetRingBuffer(uint32_t capture, uint32_t subdevice, uint32_t pin,
                                     uint32_t channels, CRingBuffer* ring, uint32_t ringChannels)
{
    BusRingParams params = {capture, subdevice, pin, channels, ring, ringChannels};
    Send(this, BUSREQ_SET_RING_BUFFER, &params);
}

uint32_t CWaveMiniport::BusIsClientActive(int32_t kind, int32_t direction)
{
    // The preset 0 reads as no active client when no bus answers.
    BusClientParams params = {kind, direction, 0};
    Send(this, BUSREQ_IS_CLIENT_ACTIVE, &params);
    return params.active;
}

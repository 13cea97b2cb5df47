// A test double of the USB driver's child device, for the tests that record
// the bus requests or make them fail: a physical device object that answers
// the direct-call interface and the standard bus interface (with a DMA adapter from pool),
// and a BusDispatch that serves the audio driver's requests on the real
// engine of a CDrvDevice on the simulated USB device, with the two
// notification walks installed as the engine's call-outs. It records every
// request and can be told to fail.
#pragma once

#include <wdm.h>

#include <sim/test_bus.h>

#include "shared/AudioBusInterface.h"

#include <cstdint>
#include <vector>

struct CDrvDevice;

namespace wdmtest {

struct BusRequest
{
    uint32_t code;
    uint32_t capture;
    uint32_t subdevice;
    uint32_t pin;
    uint32_t channels;
    bool address; // the record carried a callback, buffer or ring
};

struct FakeBusFaults
{
    NTSTATUS queryInterface = STATUS_SUCCESS; // answer of the direct-call query
    bool failSetFormat = false;               // BUSREQ_SET_FORMAT answers a failure
};

class FakeAudioBus
{
public:
    // The child device's object on a bus driver of its own; `device` is the
    // USB side the requests reach.
    void Create(CDrvDevice* device);
    void Destroy();

    PDEVICE_OBJECT Pdo() const { return m_bus.pdo; }
    std::vector<BusRequest> Requests() const;
    std::vector<uint32_t> Codes() const;
    void ClearRequests();
    FakeBusFaults& Faults();
    long InterfaceReferences() const;
    // Entries of the notification table that are enabled.
    uint32_t RegisteredCallbacks() const;

private:
    sim::TestBus m_bus;
};

} // namespace wdmtest

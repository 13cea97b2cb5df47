// What the WavePci and topology ports share: the miniport and its filter
// descriptor, the device it was initialised on, the pin instances open on
// its filters, and the way PcRegisterSubdevice finds the port behind an
// IUnknown (a private interface id).
#pragma once

#include "pc_objects.h"

#include <portcls.h>

#include <vector>

namespace pc {

class CPortStream;

// Answers QueryInterface with a CPortBase* (referenced), never an IUnknown.
extern const GUID IID_Q57PortBase;

class CPortBase
{
public:
    virtual PUNKNOWN Unknown() = 0;
    virtual const char* Kind() = 0;
    // A streaming pin on this port's filter; only WavePci ports have them.
    virtual NTSTATUS NewStream(ULONG pin, const KSDATAFORMAT* format, CPortStream** stream);
    // Drops the miniport and what came with it, breaking the reference
    // cycle between port and miniport, as the port class does when the
    // device goes away.
    virtual void Teardown();

    const PCFILTER_DESCRIPTOR* Descriptor() const { return m_descriptor; }
    PMINIPORT Miniport() const { return m_miniport; }
    PDEVICE_OBJECT Device() const { return m_device; }
    const PCPIN_DESCRIPTOR* Pin(ULONG pin) const;

    void NotifyPower(POWER_STATE state);

    // Global instance counts per pin, across the port's filters.
    std::vector<ULONG> m_openPins;

protected:
    virtual ~CPortBase() = default;
    NTSTATUS Describe(PDEVICE_OBJECT device, PMINIPORT miniport);
    NTSTATUS GetDeviceProperty(DEVICE_REGISTRY_PROPERTY property, ULONG length, PVOID buffer,
                               PULONG resultLength);
    NTSTATUS QueryBase(REFIID iid, PVOID* object);

    PDEVICE_OBJECT m_device = nullptr;
    PMINIPORT m_miniport = nullptr;
    PPOWERNOTIFY m_powerNotify = nullptr;
    const PCFILTER_DESCRIPTOR* m_descriptor = nullptr;
};

// The port behind an IUnknown, referenced; null when it is none of ours.
CPortBase* PortOf(PUNKNOWN unknown);

// The PDO below an adapter's device object (for the DMA adapter).
PDEVICE_OBJECT PhysicalDeviceOf(PDEVICE_OBJECT adapterDevice);

NTSTATUS NewDmaChannel(PDEVICE_OBJECT adapterDevice, PDEVICE_DESCRIPTION description,
                       PDMACHANNEL* channel);

} // namespace pc

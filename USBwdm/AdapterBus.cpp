/*
 * Carries a pointer to the bus interface record inside a COM object, so that code holding only an
 * IUnknown can reach it. CreateAdapterBus stores the pointer, and ReadAdapterBus queries for the
 * private interface and copies three fields out. The record itself is not copied: later changes to
 * it show in the next read, and it must outlive the object.
 */
#include "USBwdm/AdapterBus.h"

// {6F2D5B1C-3E84-4A57-9C1B-57D0A3E2B914}
const GUID IID_IAdapterBus = {
    0x6f2d5b1c, 0x3e84, 0x4a57, {0x9c, 0x1b, 0x57, 0xd0, 0xa3, 0xe2, 0xb9, 0x14}};

namespace {

class CAdapterBus : public IAdapterBus, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    DEFINE_STD_CONSTRUCTOR(CAdapterBus);
    ~CAdapterBus() override = default;

    STDMETHODIMP_(const AUDIO_BUS_INTERFACE*) BusInterface() override { return m_busInterface; }

    const AUDIO_BUS_INTERFACE* m_busInterface;
};

STDMETHODIMP_(NTSTATUS) CAdapterBus::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown)) {
        *object = PVOID(PUNKNOWN(PADAPTERBUS(this)));
    } else if (IsEqualGUID(iid, IID_IAdapterBus)) {
        *object = PVOID(PADAPTERBUS(this));
    } else {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    PUNKNOWN(*object)->AddRef();
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS CreateAdapterBus(PUNKNOWN* unknown, const AUDIO_BUS_INTERFACE* busInterface)
{
    NTSTATUS status = CreatePoolObject<CAdapterBus, IAdapterBus>(unknown, nullptr, NonPagedPool);
    if (NT_SUCCESS(status)) {
        // The standard constructor takes no record, so the pointer is set here, before the caller
        // gets to use the object.
        static_cast<CAdapterBus*>(PADAPTERBUS(*unknown))->m_busInterface = busInterface;
    }
    return status;
}

NTSTATUS ReadAdapterBus(PUNKNOWN adapter, BusDispatchRoutine** dispatch, void** context,
                        uint32_t* subdevice)
{
    PADAPTERBUS bus = nullptr;
    // A null adapter or an object without the private interface fails here, with the three outputs
    // left untouched.
    if (adapter == nullptr ||
        !NT_SUCCESS(adapter->QueryInterface(IID_IAdapterBus, reinterpret_cast<PVOID*>(&bus)))) {
        return STATUS_INVALID_PARAMETER;
    }
    const AUDIO_BUS_INTERFACE* record = bus->BusInterface();
    *dispatch = record->BusDispatch;
    *context = record->BusContext;
    *subdevice = record->SubdeviceIndex;
    bus->Release();
    return STATUS_SUCCESS;
}

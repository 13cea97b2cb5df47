// PcNewPort and the ports: WavePci (streams, Notify, the master DMA
// channel), topology (description only), and a WaveCyclic port that only
// answers for its interfaces, which is as far as the drivers here use one.
#include "port_base.h"
#include "port_stream.h"

namespace pc {

// {51B2A8E3-6C2F-4E1D-9C35-7A1F0B8C4D21}
const GUID IID_Q57PortBase = {
    0x51b2a8e3, 0x6c2f, 0x4e1d, {0x9c, 0x35, 0x7a, 0x1f, 0x0b, 0x8c, 0x4d, 0x21}};

namespace {

constexpr ULONG kPortTag = 0x74506350; // "PcPt"

} // namespace

// The default for ports without streaming pins; the topology port keeps it and CPortWavePci
// overrides it.
NTSTATUS CPortBase::NewStream(ULONG, const KSDATAFORMAT*, CPortStream**)
{
    return STATUS_INVALID_DEVICE_REQUEST;
}

void CPortBase::Teardown()
{
    // The power interface was obtained from the miniport by QueryInterface and holds a reference
    // of its own, so both must be released for the miniport to go away.
    if (m_powerNotify) {
        m_powerNotify->Release();
        m_powerNotify = nullptr;
    }
    if (m_miniport) {
        // The member is cleared before the Release, so that anything reached from the miniport's
        // destruction finds no miniport here. A second Teardown finds null pointers and does
        // nothing.
        PMINIPORT miniport = m_miniport;
        m_miniport = nullptr;
        miniport->Release();
    }
}

const PCPIN_DESCRIPTOR* CPortBase::Pin(ULONG pin) const
{
    if (m_descriptor == nullptr || pin >= m_descriptor->PinCount) {
        return nullptr;
    }
    // The step is the miniport's PinSize and not sizeof, because a miniport may append fields of
    // its own to each pin descriptor. With a PinSize of 160, pin 2 starts 320 bytes in.
    const auto* base = reinterpret_cast<const UCHAR*>(m_descriptor->Pins);
    return reinterpret_cast<const PCPIN_DESCRIPTOR*>(base + pin * m_descriptor->PinSize);
}

void CPortBase::NotifyPower(POWER_STATE state)
{
    // Null when the miniport does not answer IID_IPowerNotify; power changes then pass it by.
    if (m_powerNotify) {
        m_powerNotify->PowerChangeNotify(state);
    }
}

// On success the port takes over the caller's reference on the miniport, and Teardown releases it.
// On failure no member has been changed and the reference stays with the caller, which must
// release it.
NTSTATUS CPortBase::Describe(PDEVICE_OBJECT device, PMINIPORT miniport)
{
    PPCFILTER_DESCRIPTOR descriptor = nullptr;
    NTSTATUS status = miniport->GetDescription(&descriptor);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A PinSize below the standard structure would make Pin step into the middle of descriptors.
    // With no pins the size does not matter and is not checked.
    if (descriptor == nullptr ||
        (descriptor->PinCount && descriptor->PinSize < sizeof(PCPIN_DESCRIPTOR))) {
        return STATUS_INVALID_PARAMETER;
    }
    m_device = device;
    m_miniport = miniport;
    // The descriptor is kept by pointer and not copied, so the miniport must keep it in place
    // while the port uses it.
    m_descriptor = descriptor;
    m_openPins.assign(descriptor->PinCount, 0);
    PVOID notify = nullptr;
    // Support for power notification is optional, so a failed query is no error. The reference
    // from a successful one is held until Teardown.
    if (NT_SUCCESS(miniport->QueryInterface(IID_IPowerNotify, &notify))) {
        m_powerNotify = static_cast<PPOWERNOTIFY>(notify);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CPortBase::GetDeviceProperty(DEVICE_REGISTRY_PROPERTY, ULONG, PVOID, PULONG resultLength)
{
    if (resultLength) {
        *resultLength = 0;
    }
    return STATUS_NOT_IMPLEMENTED; // device properties are not kept by the stand-in yet
}

NTSTATUS CPortBase::QueryBase(REFIID iid, PVOID* object)
{
    if (!IsEqualGUID(iid, IID_Q57PortBase)) {
        return STATUS_INVALID_PARAMETER;
    }
    // CPortBase has no reference count of its own, so the reference is taken on the whole object;
    // whoever gets the pointer gives it back through Unknown()->Release().
    Unknown()->AddRef();
    *object = this;
    return STATUS_SUCCESS;
}

CPortBase* PortOf(PUNKNOWN unknown)
{
    PVOID base = nullptr;
    if (unknown == nullptr || !NT_SUCCESS(unknown->QueryInterface(IID_Q57PortBase, &base))) {
        return nullptr;
    }
    // This cast is right only because QueryBase stores a CPortBase pointer. The port classes have
    // several bases, and a pointer to another one would have a different address.
    return static_cast<CPortBase*>(base);
}

namespace {

// ---------------------------------------------------------------- topology

class CPortTopology : public IPortTopology, public IPortEvents, public CPortBase, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    CPortTopology() : CUnknown(nullptr) { NameObject(this, "topology port"); }

    // The class inherits IUnknown along several paths, so the cast names one. It is the same
    // pointer that a query for IID_IUnknown answers.
    PUNKNOWN Unknown() override { return PUNKNOWN(PPORTTOPOLOGY(this)); }
    const char* Kind() override { return "Topology"; }

    STDMETHODIMP_(NTSTATUS)
    Init(PDEVICE_OBJECT DeviceObject, PIRP, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
         PRESOURCELIST ResourceList)
    {
        PVOID miniport = nullptr;
        // A set m_miniport means the port is already initialised, and a second Init is refused
        // before a new reference is taken.
        if (m_miniport ||
            !NT_SUCCESS(UnknownMiniport->QueryInterface(IID_IMiniportTopology, &miniport))) {
            return STATUS_INVALID_PARAMETER;
        }
        PMINIPORTTOPOLOGY topology = static_cast<PMINIPORTTOPOLOGY>(miniport);
        // The miniport is initialised before Describe asks for its description, so it can prepare
        // its descriptor in Init.
        NTSTATUS status = topology->Init(UnknownAdapter, ResourceList, this);
        if (NT_SUCCESS(status)) {
            status = Describe(DeviceObject, topology);
        }
        // After a success the reference from QueryInterface belongs to m_miniport; only a failure
        // of Init or Describe releases it here.
        if (!NT_SUCCESS(status)) {
            topology->Release();
        }
        return status;
    }
    STDMETHODIMP_(NTSTATUS)
    GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                      PVOID PropertyBuffer, PULONG ResultLength)
    {
        // The interface method and the shared one have the same name, so the qualified call is
        // needed to keep this from calling itself.
        return CPortBase::GetDeviceProperty(DeviceProperty, BufferLength, PropertyBuffer,
                                            ResultLength);
    }
    STDMETHODIMP_(NTSTATUS)
    NewRegistryKey(PREGISTRYKEY*, PUNKNOWN, ULONG, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PULONG)
    {
        return STATUS_NOT_IMPLEMENTED; // registry keys through the port are not built
    }
    // The macro ends in a method without a semicolon, and the braces give that one an empty body.
    // AddEventToEventList is only declared by it and is defined on its own below.
    IMP_IPortEvents {}
};

// Events are never enabled on the stand-in's filters, so there is nothing
// to add or to signal.
STDMETHODIMP_(void) CPortTopology::AddEventToEventList(PKSEVENT_ENTRY) {}

STDMETHODIMP_(NTSTATUS) CPortTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPort) ||
        IsEqualGUID(iid, IID_IPortTopology)) {
        *object = PVOID(PPORTTOPOLOGY(this));
    } else if (IsEqualGUID(iid, IID_IPortEvents)) {
        *object = PVOID(PPORTEVENTS(this));
    } else {
        // The private id is left to QueryBase, which takes its own reference, so this path must
        // skip the AddRef below.
        return QueryBase(iid, object);
    }
    PUNKNOWN(*object)->AddRef();
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- WavePci

class CPortWavePci : public IPortWavePci,
                     public IPortEvents,
                     public IServiceSink,
                     public CPortBase,
                     public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    CPortWavePci() : CUnknown(nullptr) { NameObject(this, "WavePci port"); }

    // Names one of several IUnknown paths, and matches the pointer answered for IID_IUnknown.
    PUNKNOWN Unknown() override { return PUNKNOWN(PPORTWAVEPCI(this)); }
    const char* Kind() override { return "WavePci"; }
    NTSTATUS NewStream(ULONG pin, const KSDATAFORMAT* format, CPortStream** stream) override;
    void Teardown() override;

    STDMETHODIMP_(NTSTATUS)
    Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
         PRESOURCELIST ResourceList);
    STDMETHODIMP_(NTSTATUS)
    GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                      PVOID PropertyBuffer, PULONG ResultLength)
    {
        return CPortBase::GetDeviceProperty(DeviceProperty, BufferLength, PropertyBuffer,
                                            ResultLength);
    }
    STDMETHODIMP_(NTSTATUS)
    NewRegistryKey(PREGISTRYKEY*, PUNKNOWN, ULONG, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PULONG)
    {
        return STATUS_NOT_IMPLEMENTED;
    }
    STDMETHODIMP_(VOID) Notify(PSERVICEGROUP ServiceGroup);
    STDMETHODIMP_(NTSTATUS)
    NewMasterDmaChannel(PDMACHANNEL* DmaChannel, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                        PRESOURCELIST ResourceList, BOOLEAN ScatterGather,
                        BOOLEAN Dma32BitAddresses, BOOLEAN Dma64BitAddresses, BOOLEAN IgnoreCount,
                        DMA_WIDTH DmaWidth, DMA_SPEED DmaSpeed, ULONG MaximumLength, ULONG DmaPort);
    IMP_IPortEvents {}
    IMP_IServiceSink

        private : PMINIPORTWAVEPCI m_wave = nullptr;
    PSERVICEGROUP m_serviceGroup = nullptr;
};

STDMETHODIMP_(void) CPortWavePci::AddEventToEventList(PKSEVENT_ENTRY) {}

STDMETHODIMP_(NTSTATUS) CPortWavePci::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPort) ||
        IsEqualGUID(iid, IID_IPortWavePci)) {
        *object = PVOID(PPORTWAVEPCI(this));
    } else if (IsEqualGUID(iid, IID_IPortEvents)) {
        *object = PVOID(PPORTEVENTS(this));
    } else {
        // Covers the private id, referenced by QueryBase itself. IServiceSink is not answered by
        // this method; Init passes that pointer straight to the service group.
        return QueryBase(iid, object);
    }
    PUNKNOWN(*object)->AddRef();
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CPortWavePci::Init(PDEVICE_OBJECT DeviceObject, PIRP, PUNKNOWN UnknownMiniport,
                   PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList)
{
    PVOID miniport = nullptr;
    if (m_miniport ||
        !NT_SUCCESS(UnknownMiniport->QueryInterface(IID_IMiniportWavePci, &miniport))) {
        return STATUS_INVALID_PARAMETER;
    }
    // m_wave is a typed view of the miniport and holds no reference of its own. It is set before
    // the miniport's Init so that a service request during that call can already reach it.
    m_wave = static_cast<PMINIPORTWAVEPCI>(miniport);
    m_device = DeviceObject; // NewMasterDmaChannel inside the miniport's Init needs it
    PSERVICEGROUP group = nullptr;
    NTSTATUS status = m_wave->Init(UnknownAdapter, ResourceList, this, &group);
    if (NT_SUCCESS(status)) {
        status = Describe(DeviceObject, m_wave);
    }
    // The port joins the group only once it is fully described. The group reference from the
    // miniport is kept until Teardown, or released here when Init or Describe failed.
    if (NT_SUCCESS(status) && group) {
        m_serviceGroup = group;
        status = group->AddMember(PSERVICESINK(this));
    } else if (group) {
        group->Release();
    }
    if (!NT_SUCCESS(status)) {
        // Read before Teardown, which clears m_miniport. If Describe succeeded, as when only
        // AddMember fails, Teardown releases the miniport. If the miniport's Init or Describe
        // failed, m_miniport was never set and the reference from QueryInterface must be released
        // here. Either way it is released exactly once.
        const bool described = m_miniport != nullptr;
        Teardown();
        if (!described) {
            static_cast<PMINIPORTWAVEPCI>(miniport)->Release();
        }
        // With the device and miniport cleared, the port is back to its state before the call and
        // Init can be tried again.
        m_device = nullptr;
    }
    return status;
}

void CPortWavePci::Teardown()
{
    // The port leaves the group before the miniport is dropped, so that the group no longer calls
    // a sink whose miniport is going away.
    if (m_serviceGroup) {
        m_serviceGroup->RemoveMember(PSERVICESINK(this));
        m_serviceGroup->Release();
        m_serviceGroup = nullptr;
    }
    // Must not outlive the reference that the base releases next, since m_wave points at the same
    // miniport.
    m_wave = nullptr;
    CPortBase::Teardown();
}

// The miniport's own service group runs its Service.
STDMETHODIMP_(void) CPortWavePci::RequestService()
{
    // Without a miniport, as after Teardown, the request is ignored.
    if (m_wave) {
        m_wave->Service();
    }
}

STDMETHODIMP_(VOID) CPortWavePci::Notify(PSERVICEGROUP ServiceGroup)
{
    if (ServiceGroup) {
        // The group passes the request to its members: the port's own sink runs the miniport's
        // Service, and a CPortStream in the group runs its stream's Service.
        ServiceGroup->RequestService();
    }
}

STDMETHODIMP_(NTSTATUS)
CPortWavePci::NewMasterDmaChannel(PDMACHANNEL* DmaChannel, PUNKNOWN, POOL_TYPE, PRESOURCELIST,
                                  BOOLEAN ScatterGather, BOOLEAN Dma32BitAddresses,
                                  BOOLEAN Dma64BitAddresses, BOOLEAN IgnoreCount,
                                  DMA_WIDTH DmaWidth, DMA_SPEED DmaSpeed, ULONG MaximumLength,
                                  ULONG DmaPort)
{
    // Zeroed first, so that fields not set below, such as DemandMode and AutoInitialize, are off.
    DEVICE_DESCRIPTION description{};
    description.Version = DEVICE_DESCRIPTION_VERSION;
    description.Master = TRUE;
    description.ScatterGather = ScatterGather;
    description.Dma32BitAddresses = Dma32BitAddresses;
    description.Dma64BitAddresses = Dma64BitAddresses;
    description.IgnoreCount = IgnoreCount;
    description.InterfaceType = PCIBus;
    description.DmaWidth = DmaWidth;
    description.DmaSpeed = DmaSpeed;
    description.MaximumLength = MaximumLength;
    description.DmaPort = DmaPort;
    // Uses the device stored at the start of Init, which lets a miniport create its channel from
    // inside its own Init.
    return NewDmaChannel(m_device, &description, DmaChannel);
}

NTSTATUS CPortWavePci::NewStream(ULONG pin, const KSDATAFORMAT* format, CPortStream** stream)
{
    // Needs m_wave, so it may be called only between a successful Init and Teardown. The stream
    // takes its own reference on this port.
    return CPortStream::Create(m_wave, this, pin, format, stream);
}

// ---------------------------------------------------------------- WaveCyclic

class CPortWaveCyclic : public IPortWaveCyclic, public IPortEvents, public CUnknown
{
public:
    // Unlike the other two ports this class is not a CPortBase, so it has no miniport, descriptor
    // or pins, and PortOf answers null for it.
    DECLARE_STD_UNKNOWN();
    CPortWaveCyclic() : CUnknown(nullptr) { NameObject(this, "WaveCyclic port"); }

    STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT, PIRP, PUNKNOWN, PUNKNOWN, PRESOURCELIST)
    {
        return STATUS_NOT_IMPLEMENTED; // no WaveCyclic streaming on the stand-in
    }
    STDMETHODIMP_(NTSTATUS) GetDeviceProperty(DEVICE_REGISTRY_PROPERTY, ULONG, PVOID, PULONG)
    {
        return STATUS_NOT_IMPLEMENTED;
    }
    STDMETHODIMP_(NTSTATUS)
    NewRegistryKey(PREGISTRYKEY*, PUNKNOWN, ULONG, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PULONG)
    {
        return STATUS_NOT_IMPLEMENTED;
    }
    STDMETHODIMP_(VOID) Notify(PSERVICEGROUP ServiceGroup)
    {
        // Works without Init, because the group comes with the call and nothing is kept in the
        // port.
        if (ServiceGroup) {
            ServiceGroup->RequestService();
        }
    }
    STDMETHODIMP_(NTSTATUS)
    NewSlaveDmaChannel(PDMACHANNELSLAVE*, PUNKNOWN, PRESOURCELIST, ULONG, ULONG, BOOLEAN, DMA_SPEED)
    {
        return STATUS_NOT_IMPLEMENTED;
    }
    STDMETHODIMP_(NTSTATUS)
    NewMasterDmaChannel(PDMACHANNEL*, PUNKNOWN, PRESOURCELIST, ULONG, BOOLEAN, BOOLEAN, DMA_WIDTH,
                        DMA_SPEED)
    {
        return STATUS_NOT_IMPLEMENTED;
    }
    IMP_IPortEvents {}
};

STDMETHODIMP_(void) CPortWaveCyclic::AddEventToEventList(PKSEVENT_ENTRY) {}

STDMETHODIMP_(NTSTATUS) CPortWaveCyclic::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPort) ||
        IsEqualGUID(iid, IID_IPortWaveCyclic)) {
        *object = PVOID(PPORTWAVECYCLIC(this));
    } else if (IsEqualGUID(iid, IID_IPortEvents)) {
        *object = PVOID(PPORTEVENTS(this));
    } else {
        *object = nullptr;
        // There is no QueryBase to fall back on, so the private id is refused here like any
        // unknown one.
        return STATUS_INVALID_PARAMETER;
    }
    PUNKNOWN(*object)->AddRef();
    return STATUS_SUCCESS;
}

template <typename Port> NTSTATUS MakePort(PPORT* out)
{
    Port* port = new (NonPagedPool, kPortTag) Port();
    // This form of new answers null when the pool is exhausted instead of throwing, so the result
    // has to be tested.
    if (port == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *out = port;
    // A new port starts with no references; this one belongs to the caller, who must release it.
    port->AddRef();
    return STATUS_SUCCESS;
}

} // namespace
} // namespace pc

NTSTATUS NTAPI PcNewPort(PPORT* OutPort, REFCLSID ClassId)
{
    *OutPort = nullptr;
    // The result was set to null first, so an unknown class id or a failed allocation leaves the
    // caller with null. The port returned has no miniport until its Init is called.
    if (IsEqualGUID(ClassId, CLSID_PortWavePci)) {
        return pc::MakePort<pc::CPortWavePci>(OutPort);
    }
    if (IsEqualGUID(ClassId, CLSID_PortTopology)) {
        return pc::MakePort<pc::CPortTopology>(OutPort);
    }
    if (IsEqualGUID(ClassId, CLSID_PortWaveCyclic)) {
        return pc::MakePort<pc::CPortWaveCyclic>(OutPort);
    }
    return STATUS_INVALID_PARAMETER;
}

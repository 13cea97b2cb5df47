// The port class driver as adapter drivers see it: the descriptors a
// miniport gives its port, the port, miniport, stream, service-group, DMA
// and power interfaces (methods in the Windows vtable order), and the Pc*
// calls. Only the WavePci and topology ports are built; see
// platform/portcls/README.md for what each call does here.
#pragma once

#include <wdm.h>
#include <windef.h>
#include <mmreg.h>
#include <punknown.h>
#include <ks.h>
#include <ksmedia.h>

// Declares the contract between an audio adapter driver and the port class layer as constant
// tables, abstract interfaces and C entry points, with no executable code of its own. A driver
// makes a port with PcNewPort, binds a miniport to it through the port's Init, then publishes the
// pair with PcRegisterSubdevice. The port learns pins, nodes and property handlers from the tables
// that GetDescription hands back, and for a WavePci pin it calls NewStream. From then on the two
// stream objects call each other: the miniport's takes and releases mappings, the port's side
// drives state, position and revocation. Method order fixes the vtable slots, so methods must not
// be reordered or inserted.
#define PORTCLASSAPI EXTERN_C

// All bits set, so it can't collide with a real node index, which counts up from 0. In a
// connection it makes the pin number beside it a pin of the filter, not of a node. The cast keeps
// comparisons with ULONG fields unsigned.
#define PCFILTER_NODE ((ULONG)-1)

// 10,000,000 units of 100 ns make one second, so 10 ms is 100,000 units. The constant is a long,
// which is 32 bits on Windows: multiplied by 215 it already exceeds 2,147,483,647, so widen an
// operand to 64 bits before multiplying.
#define _100NS_UNITS_PER_SECOND 10000000L
// Room at the start of the device extension that belongs to the port class: 512 bytes with 8-byte
// pointers, 256 with 4-byte ones. An adapter that wants its own data asks PcAddAdapterDevice for
// this size plus its own and places its data after this offset.
#define PORT_CLASS_DEVICE_EXTENSION_SIZE (64 * sizeof(ULONG_PTR))

typedef struct _DMA_ADAPTER* PADAPTER_OBJECT;
typedef int CM_RESOURCE_TYPE;
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR* PCM_PARTIAL_RESOURCE_DESCRIPTOR;

// ---------------------------------------------------------------- automation items

#define PCEVENT_ITEM_FLAG_ENABLE KSEVENT_TYPE_ENABLE
// The item flags reuse the KS request bits, so an item's Flags can be tested directly against the
// flags of an incoming KS request.
#define PCEVENT_ITEM_FLAG_ONESHOT KSEVENT_TYPE_ONESHOT
#define PCEVENT_ITEM_FLAG_BASICSUPPORT KSEVENT_TYPE_BASICSUPPORT

// Verbs are numbered apart from the item flags above: an item advertises ENABLE in Flags, while
// its handler sees ADD in Verb. Don't compare one with the other.
#define PCEVENT_VERB_NONE 0
#define PCEVENT_VERB_ADD 1
#define PCEVENT_VERB_REMOVE 2
#define PCEVENT_VERB_SUPPORT 4

#define PCMETHOD_ITEM_FLAG_NONE KSMETHOD_TYPE_NONE
#define PCMETHOD_ITEM_FLAG_READ KSMETHOD_TYPE_READ
#define PCMETHOD_ITEM_FLAG_WRITE KSMETHOD_TYPE_WRITE
#define PCMETHOD_ITEM_FLAG_MODIFY KSMETHOD_TYPE_MODIFY
#define PCMETHOD_ITEM_FLAG_SOURCE KSMETHOD_TYPE_SOURCE
#define PCMETHOD_ITEM_FLAG_BASICSUPPORT KSMETHOD_TYPE_BASICSUPPORT

// The forward declaration breaks a cycle: the handler type takes a request, the item holds a
// handler, and the request points back to its item.
struct _PCPROPERTY_REQUEST;
typedef struct _PCPROPERTY_REQUEST PCPROPERTY_REQUEST, *PPCPROPERTY_REQUEST;

typedef NTSTATUS(NTAPI* PCPFNPROPERTY_HANDLER)(PPCPROPERTY_REQUEST PropertyRequest);

// One row of a property table, found by the pair Set and Id. Flags says which verbs the row
// accepts and Handler serves them, so one handler can serve several verbs by looking at the
// request's Verb. The macros between the members take no space in the struct.
typedef struct
{
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
#define PCPROPERTY_ITEM_FLAG_GET KSPROPERTY_TYPE_GET
#define PCPROPERTY_ITEM_FLAG_SET KSPROPERTY_TYPE_SET
#define PCPROPERTY_ITEM_FLAG_BASICSUPPORT KSPROPERTY_TYPE_BASICSUPPORT
#define PCPROPERTY_ITEM_FLAG_SERIALIZERAW KSPROPERTY_TYPE_SERIALIZERAW
#define PCPROPERTY_ITEM_FLAG_UNSERIALIZERAW KSPROPERTY_TYPE_UNSERIALIZERAW
#define PCPROPERTY_ITEM_FLAG_SERIALIZESIZE KSPROPERTY_TYPE_SERIALIZESIZE
// A group of three bits, not a bit of its own: an AND with it is nonzero when at least one is
// present, so compare the result with the whole mask to require the three together.
#define PCPROPERTY_ITEM_FLAG_SERIALIZE                                                             \
    (PCPROPERTY_ITEM_FLAG_SERIALIZERAW | PCPROPERTY_ITEM_FLAG_UNSERIALIZERAW |                     \
     PCPROPERTY_ITEM_FLAG_SERIALIZESIZE)
#define PCPROPERTY_ITEM_FLAG_DEFAULTVALUES KSPROPERTY_TYPE_DEFAULTVALUES
    PCPFNPROPERTY_HANDLER Handler;
} PCPROPERTY_ITEM, *PPCPROPERTY_ITEM;

// What a property handler receives for one call. ValueSize works both ways: it arrives as the size
// of the Value buffer and leaves as the bytes written or needed. For a ULONG property, a get with
// ValueSize 0 is a size query: the handler sets 4 and returns STATUS_BUFFER_OVERFLOW without
// touching Value.
struct _PCPROPERTY_REQUEST
{
    // The miniport, as an IUnknown to be cast or queried by the handler.
    PUNKNOWN MajorTarget;
    // The stream when the request came through a pin, null when it came through the filter, so a
    // handler shared by both must test it before use.
    PUNKNOWN MinorTarget;
    // An index into the filter's Nodes, or PCFILTER_NODE when the request names no node. Check it
    // before using it as an array index.
    ULONG Node;
    const PCPROPERTY_ITEM* PropertyItem;
    ULONG Verb;
    // Size of the instance data that follows the property header in the request, such as a channel
    // number. Check it before reading Instance, since the client decides how much it sends.
    ULONG InstanceSize;
    PVOID Instance;
    ULONG ValueSize;
    PVOID Value;
    PIRP Irp;
};

struct _PCEVENT_REQUEST;
typedef NTSTATUS(NTAPI* PCPFNEVENT_HANDLER)(struct _PCEVENT_REQUEST* EventRequest);

typedef struct _PCEVENT_ITEM
{
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    PCPFNEVENT_HANDLER Handler;
} PCEVENT_ITEM, *PPCEVENT_ITEM;

typedef struct _PCEVENT_REQUEST
{
    PUNKNOWN MajorTarget;
    PUNKNOWN MinorTarget;
    ULONG Node;
    const PCEVENT_ITEM* EventItem;
    // The entry to pass to IPortEvents::AddEventToEventList when Verb is PCEVENT_VERB_ADD, so that
    // a later GenerateEventList can find it.
    PKSEVENT_ENTRY EventEntry;
    ULONG Verb;
    PIRP Irp;
} PCEVENT_REQUEST, *PPCEVENT_REQUEST;

struct _PCMETHOD_REQUEST;
typedef NTSTATUS(NTAPI* PCPFNMETHOD_HANDLER)(struct _PCMETHOD_REQUEST* MethodRequest);

typedef struct _PCMETHOD_ITEM
{
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    PCPFNMETHOD_HANDLER Handler;
} PCMETHOD_ITEM, *PPCMETHOD_ITEM;

// Unlike a property request, this carries neither a value buffer nor an IRP, so a method handler
// works from the targets, the node and the verb alone.
typedef struct _PCMETHOD_REQUEST
{
    PUNKNOWN MajorTarget;
    PUNKNOWN MinorTarget;
    ULONG Node;
    const PCMETHOD_ITEM* MethodItem;
    ULONG Verb;
} PCMETHOD_REQUEST, *PPCMETHOD_REQUEST;

// ---------------------------------------------------------------- descriptors

typedef struct
{
    // The stride in bytes between property rows, which lets a driver use a larger struct that
    // begins with PCPROPERTY_ITEM. Row i lies at Properties plus i * PropertyItemSize bytes;
    // indexing Properties as an array would land inside a row when the stride is larger. The
    // method and event tables follow the same pattern.
    ULONG PropertyItemSize;
    ULONG PropertyCount;
    const PCPROPERTY_ITEM* Properties;
    ULONG MethodItemSize;
    ULONG MethodCount;
    const PCMETHOD_ITEM* Methods;
    ULONG EventItemSize;
    ULONG EventCount;
    const PCEVENT_ITEM* Events;
    ULONG Reserved;
} PCAUTOMATION_TABLE, *PPCAUTOMATION_TABLE;

typedef struct
{
    // With PCFILTER_NODE here, FromNodePin is a filter pin; otherwise it is a pin of that node.
    // {PCFILTER_NODE, 0, 2, 1} therefore leads from filter pin 0 into pin 1 of node 2. Data flows
    // from the From side to the To side.
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
} PCCONNECTION_DESCRIPTOR, *PPCCONNECTIONDESCRIPTOR;

typedef struct
{
    // Limits on open instances of this pin, across the device and within one filter. A maximum of
    // 0 lets no client open it, which suits a bridge pin that stands for a physical connection.
    ULONG MaxGlobalInstanceCount;
    ULONG MaxFilterInstanceCount;
    ULONG MinFilterInstanceCount;
    const PCAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR KsPinDescriptor;
} PCPIN_DESCRIPTOR, *PPCPIN_DESCRIPTOR;

typedef struct
{
    // A node is known by its position in the filter's Nodes array, so inserting one shifts the
    // numbers used by connections and by property requests. Name may be null, in which case Type
    // also supplies the name.
    ULONG Flags;
    const PCAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
} PCNODE_DESCRIPTOR, *PPCNODE_DESCRIPTOR;

typedef struct
{
    // The root of the tables. It refers to the others by pointer, so they must live as long as the
    // miniport, typically as static constants. Pins and nodes have a stride like automation items,
    // but connections and categories have just a count and must be plain arrays of their exact
    // types.
    ULONG Version;
    const PCAUTOMATION_TABLE* AutomationTable;
    ULONG PinSize;
    ULONG PinCount;
    const PCPIN_DESCRIPTOR* Pins;
    ULONG NodeSize;
    ULONG NodeCount;
    const PCNODE_DESCRIPTOR* Nodes;
    ULONG ConnectionCount;
    const PCCONNECTION_DESCRIPTOR* Connections;
    ULONG CategoryCount;
    const GUID* Categories;
} PCFILTER_DESCRIPTOR, *PPCFILTER_DESCRIPTOR;

// Builds a table with properties and no methods or events. PropertyTable must be a true array, not
// a pointer, because the count comes from its size: three rows give PropertyCount 3. The stride is
// taken from the first row and the cast hides the row type, so rows of a larger derived struct
// work too.
#define DEFINE_PCAUTOMATION_TABLE_PROP(AutomationTable, PropertyTable)                             \
    const PCAUTOMATION_TABLE AutomationTable = {sizeof(PropertyTable[0]),                          \
                                                SIZEOF_ARRAY(PropertyTable),                       \
                                                (const PCPROPERTY_ITEM*)PropertyTable,             \
                                                0,                                                 \
                                                0,                                                 \
                                                NULL,                                              \
                                                0,                                                 \
                                                0,                                                 \
                                                NULL,                                              \
                                                0}

// ---------------------------------------------------------------- IResourceList

#undef INTERFACE
// INTERFACE is set anew for each interface and undefined in between, because redefining a macro
// with different text without #undef is an error.
#define INTERFACE IResourceList

DEFINE_GUID(IID_IResourceList, 0x22C6AC60L, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38,
            0xAC, 0xFE);

// Redeclaring the IUnknown methods below adds no vtable slots, since they override the inherited
// ones. The methods declared here start at the fourth slot.
DECLARE_INTERFACE_(IResourceList, IUnknown)
{
    DEFINE_ABSTRACT_UNKNOWN()
    STDMETHOD_(ULONG, NumberOfEntries)(THIS) PURE;
    STDMETHOD_(ULONG, NumberOfEntriesOfType)(THIS_ CM_RESOURCE_TYPE Type) PURE;
    // Index counts within entries of this Type, not within the whole list: with two memory ranges
    // and one interrupt, the interrupt is index 0 of its type. Valid indexes stop below
    // NumberOfEntriesOfType.
    STDMETHOD_(PCM_PARTIAL_RESOURCE_DESCRIPTOR, FindTranslatedEntry)
    (THIS_ CM_RESOURCE_TYPE Type, ULONG Index) PURE;
    STDMETHOD_(PCM_PARTIAL_RESOURCE_DESCRIPTOR, FindUntranslatedEntry)
    (THIS_ CM_RESOURCE_TYPE Type, ULONG Index) PURE;
    // Takes both forms of one resource together, so that the translated and untranslated lists
    // stay in step and an index means the same resource in each.
    STDMETHOD_(NTSTATUS, AddEntry)
    (THIS_ PCM_PARTIAL_RESOURCE_DESCRIPTOR Translated, PCM_PARTIAL_RESOURCE_DESCRIPTOR Untranslated)
        PURE;
    STDMETHOD_(NTSTATUS, AddEntryFromParent)
    (THIS_ IResourceList * Parent, CM_RESOURCE_TYPE Type, ULONG Index) PURE;
    STDMETHOD_(PCM_RESOURCE_LIST, TranslatedList)(THIS) PURE;
    STDMETHOD_(PCM_RESOURCE_LIST, UntranslatedList)(THIS) PURE;
};

// Declares the interface's own methods in an implementing class; the IUnknown methods must be
// declared separately. A signature changed above must change here too, or the class stays
// abstract.
#define IMP_IResourceList                                                                          \
    STDMETHODIMP_(ULONG) NumberOfEntries(void);                                                    \
    STDMETHODIMP_(ULONG) NumberOfEntriesOfType(CM_RESOURCE_TYPE Type);                             \
    STDMETHODIMP_(PCM_PARTIAL_RESOURCE_DESCRIPTOR)                                                 \
    FindTranslatedEntry(CM_RESOURCE_TYPE Type, ULONG Index);                                       \
    STDMETHODIMP_(PCM_PARTIAL_RESOURCE_DESCRIPTOR)                                                 \
    FindUntranslatedEntry(CM_RESOURCE_TYPE Type, ULONG Index);                                     \
    STDMETHODIMP_(NTSTATUS)                                                                        \
    AddEntry(PCM_PARTIAL_RESOURCE_DESCRIPTOR Translated,                                           \
             PCM_PARTIAL_RESOURCE_DESCRIPTOR Untranslated);                                        \
    STDMETHODIMP_(NTSTATUS)                                                                        \
    AddEntryFromParent(IResourceList* Parent, CM_RESOURCE_TYPE Type, ULONG Index);                 \
    STDMETHODIMP_(PCM_RESOURCE_LIST) TranslatedList(void);                                         \
    STDMETHODIMP_(PCM_RESOURCE_LIST) UntranslatedList(void);

typedef IResourceList* PRESOURCELIST;

#undef INTERFACE

// ---------------------------------------------------------------- service sinks and groups

#define INTERFACE IServiceSink

DEFINE_GUID(IID_IServiceSink, 0x22C6AC64L, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC,
            0xFE);

// The callback half of interrupt service. A miniport's interrupt routine calls the port's Notify
// with a service group, and the group's members get RequestService later from a DPC, so the code
// there must not block or touch pageable memory.
DECLARE_INTERFACE_(IServiceSink, IUnknown)
{
    DEFINE_ABSTRACT_UNKNOWN()
    STDMETHOD_(void, RequestService)(THIS) PURE;
};

#define IMP_IServiceSink STDMETHODIMP_(void) RequestService(void);

typedef IServiceSink* PSERVICESINK;

#undef INTERFACE
#define INTERFACE IServiceGroup

DEFINE_GUID(IID_IServiceGroup, 0x22C6AC65L, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38,
            0xAC, 0xFE);

// A group is itself a sink, so it can be a member of another group, and calling its RequestService
// fans out to its members.
DECLARE_INTERFACE_(IServiceGroup, IServiceSink)
{
    DEFINE_ABSTRACT_UNKNOWN()
    STDMETHOD_(void, RequestService)(THIS) PURE;
    STDMETHOD_(NTSTATUS, AddMember)(THIS_ PSERVICESINK pServiceSink) PURE;
    // Pairs with AddMember. A sink has to be removed before it goes away, or the group would be
    // left calling it.
    STDMETHOD_(void, RemoveMember)(THIS_ PSERVICESINK pServiceSink) PURE;
    // Prepares the group for delayed requests, so call it before RequestDelayedService.
    STDMETHOD_(void, SupportDelayedService)(THIS) PURE;
    STDMETHOD_(void, RequestDelayedService)(THIS_ ULONGLONG ullDelay) PURE;
    STDMETHOD_(void, CancelDelayedService)(THIS) PURE;
};

#define IMP_IServiceGroup                                                                          \
    IMP_IServiceSink;                                                                              \
    STDMETHODIMP_(NTSTATUS) AddMember(PSERVICESINK pServiceSink);                                  \
    STDMETHODIMP_(void) RemoveMember(PSERVICESINK pServiceSink);                                   \
    STDMETHODIMP_(void) SupportDelayedService(void);                                               \
    STDMETHODIMP_(void) RequestDelayedService(ULONGLONG ullDelay);                                 \
    STDMETHODIMP_(void) CancelDelayedService(void);

typedef IServiceGroup* PSERVICEGROUP;

#undef INTERFACE

// ---------------------------------------------------------------- DMA channels

#define DEFINE_ABSTRACT_DMACHANNEL()                                                               \
    STDMETHOD_(NTSTATUS, AllocateBuffer)                                                           \
    (THIS_ ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) PURE;                    \
    STDMETHOD_(void, FreeBuffer)(THIS) PURE;                                                       \
    STDMETHOD_(ULONG, TransferCount)(THIS) PURE;                                                   \
    STDMETHOD_(ULONG, MaximumBufferSize)(THIS) PURE;                                               \
    STDMETHOD_(ULONG, AllocatedBufferSize)(THIS) PURE;                                             \
    STDMETHOD_(ULONG, BufferSize)(THIS) PURE;                                                      \
    STDMETHOD_(void, SetBufferSize)(THIS_ ULONG BufferSize) PURE;                                  \
    STDMETHOD_(PVOID, SystemAddress)(THIS) PURE;                                                   \
    STDMETHOD_(PHYSICAL_ADDRESS, PhysicalAddress)(THIS) PURE;                                      \
    STDMETHOD_(PADAPTER_OBJECT, GetAdapterObject)(THIS) PURE;                                      \
    STDMETHOD_(void, CopyTo)(THIS_ PVOID Destination, PVOID Source, ULONG ByteCount) PURE;         \
    STDMETHOD_(void, CopyFrom)(THIS_ PVOID Destination, PVOID Source, ULONG ByteCount) PURE;

// Must match DEFINE_ABSTRACT_DMACHANNEL method for method. It has no final semicolon, so the class
// using it supplies one.
#define IMP_IDmaChannel                                                                            \
    STDMETHODIMP_(NTSTATUS)                                                                        \
    AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint);                 \
    STDMETHODIMP_(void) FreeBuffer(void);                                                          \
    STDMETHODIMP_(ULONG) TransferCount(void);                                                      \
    STDMETHODIMP_(ULONG) MaximumBufferSize(void);                                                  \
    STDMETHODIMP_(ULONG) AllocatedBufferSize(void);                                                \
    STDMETHODIMP_(ULONG) BufferSize(void);                                                         \
    STDMETHODIMP_(void) SetBufferSize(ULONG BufferSize);                                           \
    STDMETHODIMP_(PVOID) SystemAddress(void);                                                      \
    STDMETHODIMP_(PHYSICAL_ADDRESS) PhysicalAddress(void);                                         \
    STDMETHODIMP_(PADAPTER_OBJECT) GetAdapterObject(void);                                         \
    STDMETHODIMP_(void) CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount);                  \
    STDMETHODIMP_(void) CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount)

#define INTERFACE IDmaChannel

DEFINE_GUID(IID_IDmaChannel, 0x22C6AC61L, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC,
            0xFE);

// AllocatedBufferSize is what AllocateBuffer obtained, BufferSize the part in use. SetBufferSize
// moves the latter without reallocating and must stay within the former: with 64 KB allocated, 48
// KB can be set and later raised to 64 KB. SystemAddress and PhysicalAddress name the same memory
// for the processor and for the device, and mean something after AllocateBuffer succeeds.
DECLARE_INTERFACE_(IDmaChannel, IUnknown){DEFINE_ABSTRACT_UNKNOWN() DEFINE_ABSTRACT_DMACHANNEL()};

typedef IDmaChannel* PDMACHANNEL;

#undef INTERFACE

// Slave DMA and registry keys are not built; only their names exist.
struct IDmaChannelSlave;
// An incomplete type: its pointer can be passed along in a signature, but calling a method through
// it does not compile.
typedef IDmaChannelSlave* PDMACHANNELSLAVE;
struct IRegistryKey;
typedef IRegistryKey* PREGISTRYKEY;

// ---------------------------------------------------------------- ports

DEFINE_GUID(IID_IMiniport, 0xb4c90a24L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11, 0xb5,
            0x44);
// The identifiers of this family differ in the low byte of the first field, here 25 against 24 for
// IMiniport. A slip of one digit still compiles and shows up at run time as a failed
// QueryInterface.
DEFINE_GUID(IID_IPort, 0xb4c90a25L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11, 0xb5, 0x44);

// Kept as a macro because each port interface repeats these declarations. Init takes the miniport
// as a bare IUnknown, since the concrete port must query it for the miniport interface it needs;
// UnknownAdapter may be null.
#define DEFINE_ABSTRACT_PORT()                                                                     \
    STDMETHOD_(NTSTATUS, Init)                                                                     \
    (THIS_ PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport,                        \
     PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) PURE;                                    \
    STDMETHOD_(NTSTATUS, GetDeviceProperty)                                                        \
    (THIS_ DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength, PVOID PropertyBuffer,      \
     PULONG ResultLength) PURE;                                                                    \
    STDMETHOD_(NTSTATUS, NewRegistryKey)                                                           \
    (THIS_ PREGISTRYKEY * OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,            \
     ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptiona,          \
     PULONG Disposition) PURE;

#define INTERFACE IPort

DECLARE_INTERFACE_(IPort, IUnknown){DEFINE_ABSTRACT_UNKNOWN() DEFINE_ABSTRACT_PORT()};

typedef IPort* PPORT;

#undef INTERFACE

DEFINE_GUID(IID_IPortWaveCyclic, 0xb4c90a26L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);
// A CLSID chooses which port PcNewPort makes, while the IID above is what QueryInterface takes.
// Both are GUIDs, so the compiler won't notice if they are swapped.
DEFINE_GUID(CLSID_PortWaveCyclic, 0xb4c90a2aL, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);

#define INTERFACE IPortWaveCyclic

DECLARE_INTERFACE_(IPortWaveCyclic, IPort)
{
    DEFINE_ABSTRACT_UNKNOWN()
    DEFINE_ABSTRACT_PORT()
    STDMETHOD_(VOID, Notify)(THIS_ PSERVICEGROUP ServiceGroup) PURE;
    STDMETHOD_(NTSTATUS, NewSlaveDmaChannel)
    (THIS_ PDMACHANNELSLAVE * DmaChannel, PUNKNOWN OuterUnknown, PRESOURCELIST ResourceList,
     ULONG DmaIndex, ULONG MaximumLength, BOOLEAN DemandMode, DMA_SPEED DmaSpeed) PURE;
    STDMETHOD_(NTSTATUS, NewMasterDmaChannel)
    (THIS_ PDMACHANNEL * DmaChannel, PUNKNOWN OuterUnknown, PRESOURCELIST ResourceList,
     ULONG MaximumLength, BOOLEAN Dma32BitAddresses, BOOLEAN Dma64BitAddresses, DMA_WIDTH DmaWidth,
     DMA_SPEED DmaSpeed) PURE;
};

typedef IPortWaveCyclic* PPORTWAVECYCLIC;

#undef INTERFACE

DEFINE_GUID(IID_IPortWavePci, 0xb4c90a50L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11, 0xb5,
            0x44);
DEFINE_GUID(CLSID_PortWavePci, 0xb4c90a54L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);

#define INTERFACE IPortWavePci

// The port a WavePci miniport gets in its Init. Notify is meant for the interrupt routine: it
// defers the work to the service group passed in, and does not run it on the spot.
DECLARE_INTERFACE_(IPortWavePci, IPort)
{
    DEFINE_ABSTRACT_UNKNOWN()
    DEFINE_ABSTRACT_PORT()
    STDMETHOD_(VOID, Notify)(THIS_ PSERVICEGROUP ServiceGroup) PURE;
    // Four BOOLEANs stand side by side, and MaximumLength comes next to last, whereas the
    // WaveCyclic version has it fourth. Integer types convert silently, so a misplaced argument
    // still compiles.
    STDMETHOD_(NTSTATUS, NewMasterDmaChannel)
    (THIS_ PDMACHANNEL * DmaChannel, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
     PRESOURCELIST ResourceList, BOOLEAN ScatterGather, BOOLEAN Dma32BitAddresses,
     BOOLEAN Dma64BitAddresses, BOOLEAN IgnoreCount, DMA_WIDTH DmaWidth, DMA_SPEED DmaSpeed,
     ULONG MaximumLength, ULONG DmaPort) PURE;
};

typedef IPortWavePci* PPORTWAVEPCI;

#undef INTERFACE

DEFINE_GUID(IID_IPortTopology, 0xb4c90a30L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);
DEFINE_GUID(CLSID_PortTopology, 0xb4c90a32L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);

#define INTERFACE IPortTopology

// Adds no methods to IPort, and so has no Notify: a topology filter has no streams to service. The
// separate type and IID still matter, because IMiniportTopology::Init is typed on it.
DECLARE_INTERFACE_(IPortTopology, IPort){DEFINE_ABSTRACT_UNKNOWN() DEFINE_ABSTRACT_PORT()};

typedef IPortTopology* PPORTTOPOLOGY;

#undef INTERFACE

// ---------------------------------------------------------------- miniports

#define DEFINE_ABSTRACT_MINIPORT()                                                                 \
    STDMETHOD_(NTSTATUS, GetDescription)(THIS_ PPCFILTER_DESCRIPTOR * Description) PURE;           \
    STDMETHOD_(NTSTATUS, DataRangeIntersection)                                                    \
    (THIS_ ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,                    \
     ULONG OutputBufferLength, PVOID ResultantFormat, PULONG ResultantFormatLength) PURE;

#define IMP_IMiniport                                                                              \
    STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* Description);                     \
    STDMETHODIMP_(NTSTATUS)                                                                        \
    DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,     \
                          ULONG OutputBufferLength, PVOID ResultantFormat,                         \
                          PULONG ResultantFormatLength)

#define INTERFACE IMiniport

// GetDescription lends a pointer to the miniport's tables; the caller doesn't free it.
// DataRangeIntersection picks one format inside both ranges. With OutputBufferLength 0 it reports
// the needed size and returns STATUS_BUFFER_OVERFLOW, and a buffer that is too short gets
// STATUS_BUFFER_TOO_SMALL. STATUS_NOT_IMPLEMENTED leaves the choice to the port's default
// handling.
DECLARE_INTERFACE_(IMiniport, IUnknown){DEFINE_ABSTRACT_UNKNOWN() DEFINE_ABSTRACT_MINIPORT()};

typedef IMiniport* PMINIPORT;

#undef INTERFACE

DEFINE_GUID(IID_IMiniportTopology, 0xb4c90a31L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);

#define INTERFACE IMiniportTopology

// Init is declared here and not in IMiniport because its parameters differ by kind of miniport:
// this one gets no service group, the WavePci one returns one. It can't be called through a
// PMINIPORT.
DECLARE_INTERFACE_(IMiniportTopology, IMiniport)
{
    DEFINE_ABSTRACT_UNKNOWN()
    DEFINE_ABSTRACT_MINIPORT()
    STDMETHOD_(NTSTATUS, Init)
    (THIS_ PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) PURE;
};

typedef IMiniportTopology* PMINIPORTTOPOLOGY;

#undef INTERFACE

// ---------------------------------------------------------------- WavePci streams

DEFINE_GUID(IID_IPortWavePciStream, 0xb4c90a51L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);

#define INTERFACE IPortWavePciStream

// The port's end of a stream, from which the miniport draws buffers. Tag is the miniport's own
// value, and it later names that mapping in ReleaseMapping and RevokeMappings, so it must be
// unique among the mappings held. When GetMapping finds none, the miniport waits for
// MappingAvailable instead of polling.
DECLARE_INTERFACE_(IPortWavePciStream, IUnknown)
{
    DEFINE_ABSTRACT_UNKNOWN()
    STDMETHOD_(NTSTATUS, GetMapping)
    (THIS_ PVOID Tag, PPHYSICAL_ADDRESS PhysicalAddress, PVOID * VirtualAddress, PULONG ByteCount,
     PULONG Flags) PURE;
    // Takes the Tag given to GetMapping. The miniport must be finished with the memory first,
    // since the buffer can go back to the client once its mappings are released.
    STDMETHOD_(NTSTATUS, ReleaseMapping)(THIS_ PVOID Tag) PURE;
    // Ends the current packet early, for a capture stream that has no more data to fill it.
    STDMETHOD_(NTSTATUS, TerminatePacket)(THIS) PURE;
};

typedef IPortWavePciStream* PPORTWAVEPCISTREAM;

#define IMP_IPortWavePciStream                                                                     \
    STDMETHODIMP_(NTSTATUS)                                                                        \
    GetMapping(PVOID Tag, PPHYSICAL_ADDRESS PhysicalAddress, PVOID* VirtualAddress,                \
               PULONG ByteCount, PULONG Flags);                                                    \
    STDMETHODIMP_(NTSTATUS) ReleaseMapping(PVOID Tag);                                             \
    STDMETHODIMP_(NTSTATUS) TerminatePacket(THIS)

#undef INTERFACE

DEFINE_GUID(IID_IMiniportWavePciStream, 0xb4c90a53L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9,
            0x11, 0xb5, 0x44);

#define INTERFACE IMiniportWavePciStream

// The miniport's end of a stream, called by the port. Calls can come from the client's thread and
// from deferred service, so an implementation needs a lock around the mapping list they share.
DECLARE_INTERFACE_(IMiniportWavePciStream, IUnknown)
{
    DEFINE_ABSTRACT_UNKNOWN()
    STDMETHOD_(NTSTATUS, SetFormat)(THIS_ PKSDATAFORMAT DataFormat) PURE;
    // The port moves one step at a time, so going from STOP to RUN arrives as ACQUIRE, PAUSE, RUN,
    // and the way down passes them in reverse. An implementation can rely on the neighbouring
    // state having come first.
    STDMETHOD_(NTSTATUS, SetState)(THIS_ KSSTATE State) PURE;
    // The position in bytes since the stream started, not an offset in a buffer, hence 64 bits.
    STDMETHOD_(NTSTATUS, GetPosition)(THIS_ PULONGLONG Position) PURE;
    // Converts in place from bytes to 100-ns units. At 176,400 bytes per second (44.1 kHz, stereo,
    // 16 bit), 88,200 becomes 5,000,000, half a second. The intermediate product, 882,000,000,000,
    // needs 64-bit arithmetic.
    STDMETHOD_(NTSTATUS, NormalizePhysicalPosition)(THIS_ PLONGLONG PhysicalPosition) PURE;
    STDMETHOD_(NTSTATUS, GetAllocatorFraming)(THIS_ PKSALLOCATOR_FRAMING AllocatorFraming) PURE;
    // Takes back the mappings from FirstTag to LastTag, in the order they were obtained, when a
    // client cancels its buffers. The miniport must stop the hardware using them before it
    // returns, and reports how many it really gave up: if the first of four was released
    // meanwhile, the count is 3.
    STDMETHOD_(NTSTATUS, RevokeMappings)
    (THIS_ PVOID FirstTag, PVOID LastTag, PULONG MappingsRevoked) PURE;
    // Says that mappings have arrived after GetMapping came back empty. A miniport that ignores it
    // stalls once its queue has run dry.
    STDMETHOD_(void, MappingAvailable)(THIS) PURE;
    STDMETHOD_(void, Service)(THIS) PURE;
};

typedef IMiniportWavePciStream* PMINIPORTWAVEPCISTREAM;

#undef INTERFACE

DEFINE_GUID(IID_IMiniportWavePci, 0xb4c90a52L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);

#define INTERFACE IMiniportWavePci

// Init hands back the service group through its last parameter, and the port takes over the
// reference that comes with it, so a miniport that keeps the pointer as well needs a reference of
// its own.
DECLARE_INTERFACE_(IMiniportWavePci, IMiniport)
{
    DEFINE_ABSTRACT_UNKNOWN()
    DEFINE_ABSTRACT_MINIPORT()
    STDMETHOD_(NTSTATUS, Init)
    (THIS_ PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVEPCI Port,
     PSERVICEGROUP * ServiceGroup) PURE;
    // Returns up to three objects: the stream, its DMA channel and its service group, each with a
    // reference for the port. Pin is an index into the descriptor's Pins, and Capture gives the
    // direction. PortStream is where the new stream gets its mappings, so it must hold a reference
    // while it uses it.
    STDMETHOD_(NTSTATUS, NewStream)
    (THIS_ PMINIPORTWAVEPCISTREAM * Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
     PPORTWAVEPCISTREAM PortStream, ULONG Pin, BOOLEAN Capture, PKSDATAFORMAT DataFormat,
     PDMACHANNEL * DmaChannel, PSERVICEGROUP * ServiceGroup) PURE;
    // Service for the miniport as a whole, apart from the Service of each stream.
    STDMETHOD_(void, Service)(THIS) PURE;
};

typedef IMiniportWavePci* PMINIPORTWAVEPCI;

#undef INTERFACE

// ---------------------------------------------------------------- power

DEFINE_GUID(IID_IAdapterPowerManagement, 0x793417D0L, 0x35FE, 0x11D1, 0xAD, 0x08, 0x00, 0xA0, 0xC9,
            0x0A, 0xB1, 0xB0);

#define INTERFACE IAdapterPowerManagement

// PowerChangeState returns nothing and so can't refuse; an objection has to come from
// QueryPowerChangeState beforehand. POWER_STATE is a union, and here its DeviceState member is the
// one to read, with D0 as full power and higher states as deeper sleep.
DECLARE_INTERFACE_(IAdapterPowerManagement, IUnknown)
{
    DEFINE_ABSTRACT_UNKNOWN()
    STDMETHOD_(void, PowerChangeState)(THIS_ POWER_STATE NewState) PURE;
    STDMETHOD_(NTSTATUS, QueryPowerChangeState)(THIS_ POWER_STATE NewStateQuery) PURE;
    // The structure arrives already filled in, and the adapter changes the entries it disagrees
    // with in place.
    STDMETHOD_(NTSTATUS, QueryDeviceCapabilities)(THIS_ PDEVICE_CAPABILITIES PowerDeviceCaps) PURE;
};

#define IMP_IAdapterPowerManagement                                                                \
    STDMETHODIMP_(void) PowerChangeState(POWER_STATE NewState);                                    \
    STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(POWER_STATE NewStateQuery);                      \
    STDMETHODIMP_(NTSTATUS) QueryDeviceCapabilities(PDEVICE_CAPABILITIES PowerDeviceCaps)

typedef IAdapterPowerManagement* PADAPTERPOWERMANAGEMENT;

#undef INTERFACE

DEFINE_GUID(IID_IPowerNotify, 0x3DD648B8L, 0x969F, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25,
            0xD3);

#define INTERFACE IPowerNotify

// Optional for a miniport: the port asks for it with QueryInterface and sends power changes to
// those that have it.
DECLARE_INTERFACE_(IPowerNotify, IUnknown)
{
    DEFINE_ABSTRACT_UNKNOWN()
    STDMETHOD_(void, PowerChangeNotify)(THIS_ POWER_STATE PowerState) PURE;
};

typedef IPowerNotify* PPOWERNOTIFY;

#undef INTERFACE

// ---------------------------------------------------------------- port events

DEFINE_GUID(IID_IPortEvents, 0xA80F29C4L, 0x5498, 0x11D2, 0x95, 0xD9, 0x00, 0xC0, 0x4F, 0xB9, 0x25,
            0xD3);

#define INTERFACE IPortEvents

DECLARE_INTERFACE_(IPortEvents, IUnknown)
{
    DEFINE_ABSTRACT_UNKNOWN()
    STDMETHOD_(void, AddEventToEventList)(THIS_ PKSEVENT_ENTRY EventEntry) PURE;
    // Each id has its own BOOL because 0 is a valid pin or node number and can't mean "none".
    // PinEvent FALSE with NodeEvent TRUE and NodeId 4 selects events of node 4 and ignores PinId.
    STDMETHOD_(void, GenerateEventList)
    (THIS_ GUID * Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent, ULONG NodeId)
        PURE;
};

typedef IPortEvents* PPORTEVENTS;

#define IMP_IPortEvents                                                                            \
    STDMETHODIMP_(void) AddEventToEventList(PKSEVENT_ENTRY EventEntry);                            \
    STDMETHODIMP_(void)                                                                            \
    GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,        \
                      ULONG NodeId)

#undef INTERFACE

// ---------------------------------------------------------------- calls

typedef NTSTATUS(NTAPI* PCPFNSTARTDEVICE)(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                          PRESOURCELIST ResourceList);

// Called from DriverEntry. It installs the port class dispatch routines in the driver object, so a
// driver that handles a major function itself must replace that entry after this call and pass on
// what it doesn't handle to PcDispatchIrp.
PORTCLASSAPI NTSTATUS NTAPI PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject,
                                                      PUNICODE_STRING RegistryPathName,
                                                      PDRIVER_ADD_DEVICE AddDevice);
// Called from the driver's AddDevice routine. It creates the device object and remembers
// StartDevice, which runs later, when the start request brings the resources. MaxObjects bounds
// the subdevices that can be registered, and DeviceExtensionSize is 0 or at least
// PORT_CLASS_DEVICE_EXTENSION_SIZE.
PORTCLASSAPI NTSTATUS NTAPI PcAddAdapterDevice(PDRIVER_OBJECT DriverObject,
                                               PDEVICE_OBJECT PhysicalDeviceObject,
                                               PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects,
                                               ULONG DeviceExtensionSize);
PORTCLASSAPI NTSTATUS NTAPI PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Finishes the IRP with this status; the caller must not touch the IRP afterwards.
PORTCLASSAPI NTSTATUS NTAPI PcCompleteIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS Status);
// Sends the IRP down the stack and waits for it to come back. The caller still owns it then and
// must complete it.
PORTCLASSAPI NTSTATUS NTAPI PcForwardIrpSynchronous(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Returns a port with one reference for the caller, to be released once the port is registered or
// setup fails. The port is of no use until its Init has succeeded.
PORTCLASSAPI NTSTATUS NTAPI PcNewPort(PPORT* OutPort, REFCLSID ClassId);
PORTCLASSAPI NTSTATUS NTAPI PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup,
                                              PUNKNOWN OuterUnknown);
PORTCLASSAPI NTSTATUS NTAPI PcNewResourceList(PRESOURCELIST* OutResourceList, PUNKNOWN OuterUnknown,
                                              POOL_TYPE PoolType,
                                              PCM_RESOURCE_LIST TranslatedResources,
                                              PCM_RESOURCE_LIST UntranslatedResources);

// Needs a port whose Init has succeeded. Name becomes the reference string under which clients
// open the filter. It is a non-const pointer, so a string literal needs a cast in C++.
PORTCLASSAPI NTSTATUS NTAPI PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWCHAR Name,
                                                PUNKNOWN Unknown);
// Records a fixed link from an output pin of one subdevice to an input pin of another, numbered by
// each filter's own Pins array. Register both subdevices first.
PORTCLASSAPI NTSTATUS NTAPI PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject,
                                                         PUNKNOWN FromUnknown, ULONG FromPin,
                                                         PUNKNOWN ToUnknown, ULONG ToPin);

// Takes an object that answers to IAdapterPowerManagement; pvContext1 is the device object, passed
// untyped.
PORTCLASSAPI NTSTATUS NTAPI PcRegisterAdapterPowerManagement(PUNKNOWN pUnknown, PVOID pvContext1);

// Gives the time since Since in 100-ns units, so passing 0 reads the current time. To wait at most
// 1 ms, save PcGetTimeInterval(0) as the start and loop while PcGetTimeInterval(start) is below
// 10,000.
PORTCLASSAPI ULONGLONG NTAPI PcGetTimeInterval(ULONGLONG Since);

/*
 * Builds the topology miniport and hands the port its static filter descriptor. Init reads the bus
 * entry and the pair index from the adapter, and GetDescription then uses that index to pick the
 * pair's table, so Init has to succeed first.
 */
#include "USBwdm/TopologyMiniport.h"

#include "USBwdm/AdapterBus.h"

NTSTATUS CreateTopologyMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE poolType)
{
    return CreatePoolObject<CTopologyMiniport, IMiniportTopology>(unknown, outer, poolType);
}

STDMETHODIMP_(NTSTATUS) CTopologyMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) ||
        IsEqualGUID(iid, IID_IMiniportTopology)) {
        *object = PVOID(PMINIPORTTOPOLOGY(this));
        PUNKNOWN(*object)->AddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

CTopologyMiniport::~CTopologyMiniport()
{
    // Init takes this reference as its last step, so a miniport whose Init failed has no port to
    // release here.
    if (m_pPort != nullptr) {
        m_pPort->Release();
        m_pPort = nullptr;
    }
}

STDMETHODIMP_(NTSTATUS)
CTopologyMiniport::Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORTTOPOLOGY port)
{
    UNREFERENCED_PARAMETER(resources);
    NTSTATUS status = ReadAdapterBus(adapter, &BusDispatch, &BusContext, &SubdeviceIndex);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // GetDescription indexes a table of TOPO_PAIRS entries without a check of its own, so 2 and
    // above stop here.
    if (SubdeviceIndex >= TOPO_PAIRS) {
        return STATUS_INVALID_PARAMETER;
    }
    m_pPort = port;
    m_pPort->AddRef();
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CTopologyMiniport::GetDescription(PPCFILTER_DESCRIPTOR* description)
{
    *description = &g_TopologyFilterDescriptors[SubdeviceIndex];
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CTopologyMiniport::DataRangeIntersection(ULONG pin, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                                         ULONG outputLength, PVOID result, PULONG resultLength)
{
    UNREFERENCED_PARAMETER(pin);
    UNREFERENCED_PARAMETER(clientRange);
    UNREFERENCED_PARAMETER(ownRange);
    UNREFERENCED_PARAMETER(outputLength);
    UNREFERENCED_PARAMETER(result);
    UNREFERENCED_PARAMETER(resultLength);
    // This status makes the port do its own default matching of the ranges.
    return STATUS_NOT_IMPLEMENTED;
}

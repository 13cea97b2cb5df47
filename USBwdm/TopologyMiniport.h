#pragma once
// CTopologyMiniport: the topology filter beside each wave filter. It has no
// nodes and no properties; it tells the system how the wave filter's bridge
// pins reach the outside and names those connectors by pair.

#include "USBwdm/WdmCommon.h"
#include "shared/AudioBusInterface.h"

constexpr ULONG TOPO_PIN_WAVE_OUT = 0;
constexpr ULONG TOPO_PIN_LINE_OUT = 1;
constexpr ULONG TOPO_PIN_LINE_IN = 2;
constexpr ULONG TOPO_PIN_WAVE_IN = 3;

constexpr uint32_t TOPO_PAIRS = 2;

class CTopologyMiniport : public IMiniportTopology, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    DEFINE_STD_CONSTRUCTOR(CTopologyMiniport);
    ~CTopologyMiniport() override;

    STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override;
    STDMETHODIMP_(NTSTATUS)
    DataRangeIntersection(ULONG pin, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                          ULONG outputLength, PVOID result, PULONG resultLength) override;
    STDMETHODIMP_(NTSTATUS)
    Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORTTOPOLOGY port) override;

    PPORTTOPOLOGY m_pPort;
    BusDispatchRoutine* BusDispatch;
    void* BusContext;
    uint32_t SubdeviceIndex;
};

_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS CreateTopologyMiniport(_Out_ PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer,
                                POOL_TYPE poolType);

// By pair (TopologyFilter.cpp).
extern PCFILTER_DESCRIPTOR g_TopologyFilterDescriptors[TOPO_PAIRS];

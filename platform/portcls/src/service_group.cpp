// PcNewServiceGroup: a group of service sinks run together from a DPC. A
// request queues the group's DPC and returns; the members are serviced at
// DISPATCH_LEVEL on the machine's DPC processor, never on the caller's
// stack. A queued DPC or a set timer holds a reference on the group.
#include "pc_objects.h"

#include <portcls.h>

namespace {

constexpr ULONG kMaxMembers = 16;
constexpr ULONG kGroupTag = 0x47536350; // "PcSG"

class CServiceGroup : public IServiceGroup, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    explicit CServiceGroup(PUNKNOWN outer);
    ~CServiceGroup() override;

    IMP_IServiceGroup

        private : static VOID NTAPI
                  RunDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
    void ServiceMembers();

    KSPIN_LOCK m_lock;
    PSERVICESINK m_members[kMaxMembers];
    ULONG m_memberCount;
    KDPC m_dpc;
    KDPC m_timerDpc;
    KTIMER m_timer;
    BOOLEAN m_delayedSupported;
};

CServiceGroup::CServiceGroup(PUNKNOWN outer)
    : CUnknown(outer), m_members(), m_memberCount(0), m_delayedSupported(FALSE)
{
    pc::NameObject(this, "service group");
    KeInitializeSpinLock(&m_lock);
    KeInitializeDpc(&m_dpc, &CServiceGroup::RunDpc, this);
    KeInitializeDpc(&m_timerDpc, &CServiceGroup::RunDpc, this);
}

CServiceGroup::~CServiceGroup()
{
    for (ULONG i = 0; i < m_memberCount; i++) {
        m_members[i]->Release();
    }
}

STDMETHODIMP_(NTSTATUS) CServiceGroup::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IServiceSink) ||
        IsEqualGUID(iid, IID_IServiceGroup)) {
        *object = PVOID(PSERVICEGROUP(this));
        PUNKNOWN(*object)->AddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

void CServiceGroup::ServiceMembers()
{
    PSERVICESINK members[kMaxMembers];
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    const ULONG count = m_memberCount;
    for (ULONG i = 0; i < count; i++) {
        members[i] = m_members[i];
        members[i]->AddRef();
    }
    KeReleaseSpinLock(&m_lock, irql);
    for (ULONG i = 0; i < count; i++) {
        members[i]->RequestService();
        members[i]->Release();
    }
}

VOID NTAPI CServiceGroup::RunDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    CServiceGroup* group = static_cast<CServiceGroup*>(context);
    group->ServiceMembers();
    group->Release();
}

STDMETHODIMP_(void) CServiceGroup::RequestService()
{
    AddRef();
    if (!KeInsertQueueDpc(&m_dpc, nullptr, nullptr)) {
        Release(); // already queued: one run serves both requests
    }
}

STDMETHODIMP_(NTSTATUS) CServiceGroup::AddMember(PSERVICESINK pServiceSink)
{
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    if (m_memberCount == kMaxMembers) {
        KeReleaseSpinLock(&m_lock, irql);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pServiceSink->AddRef();
    m_members[m_memberCount++] = pServiceSink;
    KeReleaseSpinLock(&m_lock, irql);
    return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CServiceGroup::RemoveMember(PSERVICESINK pServiceSink)
{
    PSERVICESINK removed = nullptr;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    for (ULONG i = 0; i < m_memberCount; i++) {
        if (m_members[i] == pServiceSink) {
            removed = m_members[i];
            m_members[i] = m_members[--m_memberCount];
            break;
        }
    }
    KeReleaseSpinLock(&m_lock, irql);
    if (removed) {
        removed->Release();
    }
}

STDMETHODIMP_(void) CServiceGroup::SupportDelayedService()
{
    KeInitializeTimer(&m_timer);
    m_delayedSupported = TRUE;
}

// The delay is a time in 100-ns units: negative relative, positive absolute.
STDMETHODIMP_(void) CServiceGroup::RequestDelayedService(ULONGLONG ullDelay)
{
    ASSERT(m_delayedSupported);
    LARGE_INTEGER due;
    due.QuadPart = static_cast<LONGLONG>(ullDelay);
    AddRef();
    if (KeSetTimer(&m_timer, due, &m_timerDpc)) {
        Release(); // it was set already and held its reference
    }
}

STDMETHODIMP_(void) CServiceGroup::CancelDelayedService()
{
    ASSERT(m_delayedSupported);
    if (KeCancelTimer(&m_timer)) {
        Release();
    }
}

} // namespace

NTSTATUS NTAPI PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown)
{
    CServiceGroup* group = new (NonPagedPool, kGroupTag) CServiceGroup(OuterUnknown);
    if (group == nullptr) {
        *OutServiceGroup = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *OutServiceGroup = group;
    group->AddRef();
    return STATUS_SUCCESS;
}

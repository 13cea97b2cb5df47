// PcNewResourceList: the adapter's hardware resources as the port class
// hands them to StartDevice and the ports. The stand-in's buses assign no
// resources, so the list holds the two lists it was given and no entries.
#include "pc_objects.h"

#include <portcls.h>

namespace {

constexpr ULONG kListTag = 0x6c526350; // "PcRl"

class CResourceList : public IResourceList, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    CResourceList(PUNKNOWN outer, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST untranslated)
        : CUnknown(outer), m_translated(translated), m_untranslated(untranslated)
    {
        pc::NameObject(this, "resource list");
    }
    IMP_IResourceList

        private : PCM_RESOURCE_LIST m_translated;
    PCM_RESOURCE_LIST m_untranslated;
};

STDMETHODIMP_(NTSTATUS) CResourceList::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IResourceList)) {
        *object = PVOID(PRESOURCELIST(this));
        PUNKNOWN(*object)->AddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(ULONG) CResourceList::NumberOfEntries()
{
    return 0;
}
STDMETHODIMP_(ULONG) CResourceList::NumberOfEntriesOfType(CM_RESOURCE_TYPE)
{
    return 0;
}
STDMETHODIMP_(PCM_PARTIAL_RESOURCE_DESCRIPTOR)
CResourceList::FindTranslatedEntry(CM_RESOURCE_TYPE, ULONG)
{
    return nullptr;
}
STDMETHODIMP_(PCM_PARTIAL_RESOURCE_DESCRIPTOR)
CResourceList::FindUntranslatedEntry(CM_RESOURCE_TYPE, ULONG)
{
    return nullptr;
}
STDMETHODIMP_(NTSTATUS)
CResourceList::AddEntry(PCM_PARTIAL_RESOURCE_DESCRIPTOR, PCM_PARTIAL_RESOURCE_DESCRIPTOR)
{
    return STATUS_INSUFFICIENT_RESOURCES; // a list of no entries has no room
}
STDMETHODIMP_(NTSTATUS) CResourceList::AddEntryFromParent(IResourceList*, CM_RESOURCE_TYPE, ULONG)
{
    return STATUS_INVALID_PARAMETER;
}
STDMETHODIMP_(PCM_RESOURCE_LIST) CResourceList::TranslatedList()
{
    return m_translated;
}
STDMETHODIMP_(PCM_RESOURCE_LIST) CResourceList::UntranslatedList()
{
    return m_untranslated;
}

} // namespace

NTSTATUS NTAPI PcNewResourceList(PRESOURCELIST* OutResourceList, PUNKNOWN OuterUnknown,
                                 POOL_TYPE PoolType, PCM_RESOURCE_LIST TranslatedResources,
                                 PCM_RESOURCE_LIST UntranslatedResources)
{
    CResourceList* list = new (PoolType, kListTag)
        CResourceList(OuterUnknown, TranslatedResources, UntranslatedResources);
    if (list == nullptr) {
        *OutResourceList = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    list->AddRef();
    *OutResourceList = list;
    return STATUS_SUCCESS;
}

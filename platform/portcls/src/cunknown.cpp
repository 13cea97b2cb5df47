// CUnknown: the reference count every kernel-mode COM object of both the
// drivers and this layer is built on, with the live-object table behind it.
#include "pc_objects.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

struct LiveObject
{
    const char* name;
};

std::mutex g_lock;
// Keyed by object address and guarded by g_lock. Constructor and destructor keep it current, so
// what remains at the end is what was not released.
std::map<const CUnknown*, LiveObject> g_live;

} // namespace

// The count starts at 0, so whoever creates an object must AddRef it. Without an outer object, the
// outer pointer is aimed at m_inner, which routes the delegating calls back to this object.
CUnknown::CUnknown(PUNKNOWN pUnknownOuter)
    : m_ref_count(0), m_outer_unknown(pUnknownOuter ? pUnknownOuter : &m_inner)
{
    m_inner.m_owner = this;
    std::lock_guard<std::mutex> hold(g_lock);
    g_live[this] = {"COM object"};
}

CUnknown::~CUnknown()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_live.erase(this);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_ref_count));
}

// The count is kept in a local because the object may be gone by the time it is returned.
STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease()
{
    const LONG count = InterlockedDecrement(&m_ref_count);
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

// Knows IUnknown only; derived classes override it to add interfaces. A failed query leaves the
// pointer null.
STDMETHODIMP_(NTSTATUS) CUnknown::NonDelegatingQueryInterface(REFIID rIID, PVOID* ppVoid)
{
    if (IsEqualGUID(rIID, IID_IUnknown)) {
        *ppVoid = static_cast<INonDelegatingUnknown*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *ppVoid = nullptr;
    return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CUnknown::CInnerUnknown::QueryInterface(REFIID iid, PVOID* object)
{
    return m_owner->NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP_(ULONG) CUnknown::CInnerUnknown::AddRef()
{
    return m_owner->NonDelegatingAddRef();
}

STDMETHODIMP_(ULONG) CUnknown::CInnerUnknown::Release()
{
    return m_owner->NonDelegatingRelease();
}

// Matches the pool allocation made by the placement new that creators use.
void CUnknown::operator delete(void* object)
{
    ExFreePool(object);
}

namespace pc {

// Replaces the generic label used in leak reports. The pointer is stored, not the text, so pass a
// string that outlives the object.
void NameObject(const CUnknown* object, const char* name)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_live.find(object);
    if (found != g_live.end()) {
        found->second.name = name;
    }
}

size_t LiveObjectCount()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_live.size();
}

void CollectObjectProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (const auto& [object, live] : g_live) {
        char line[160];
        std::snprintf(line, sizeof line, "%s %p still referenced (not released)", live.name,
                      static_cast<const void*>(object));
        problems.push_back(line);
    }
}

// Empties the table without destroying anything. An object destroyed later finds no entry to
// erase, which is harmless.
void ForgetObjects()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_live.clear();
}

} // namespace pc

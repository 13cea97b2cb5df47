#include "asio/ComObjects.h"

namespace {

std::atomic<LONG> g_liveObjects{0};
std::atomic<LONG> g_serverLocks{0};

} // namespace

LONG LiveObjectCount()
{
    return g_liveObjects.load();
}

LONG ServerLockCount()
{
    return g_serverLocks.load();
}

void LockServerCount(BOOL lock)
{
    g_serverLocks += lock ? 1 : -1;
}

CBaseObject::CBaseObject()
{
    ++g_liveObjects;
}

CBaseObject::~CBaseObject()
{
    --g_liveObjects;
}

CUnknown::CUnknown(const wchar_t*, IUnknown* outer, HRESULT*)
    : m_self(this), m_outer(outer != nullptr ? outer : NonDelegatingUnknown())
{
}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown)) {
        *result = NonDelegatingUnknown();
        NonDelegatingAddRef();
        return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef()
{
    const LONG count = ++m_refCount;
    return static_cast<ULONG>(count > 1 ? count : 1);
}

ULONG CUnknown::NonDelegatingRelease()
{
    const LONG count = --m_refCount;
    if (count == 0) {
        // Calls made while the object goes cannot delete it again.
        m_refCount = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count > 1 ? count : 1);
}

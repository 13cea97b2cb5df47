#include "asio/ClassFactory.h"

CClassFactory::CClassFactory(const CClassTemplate* classTemplate) : m_template(classTemplate) {}

HRESULT CClassFactory::QueryInterface(REFIID iid, void** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    *result = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG CClassFactory::AddRef()
{
    return static_cast<ULONG>(++m_refCount);
}

ULONG CClassFactory::Release()
{
    const LONG count = --m_refCount;
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    // An aggregating object may only ask for the non-delegating unknown.
    if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    HRESULT status = S_OK;
    CUnknown* object = m_template->m_create(outer, &status);
    if (object == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(status)) {
        delete object;
        return status;
    }
    // An object without the interface goes again with the last release.
    object->NonDelegatingAddRef();
    const HRESULT answer = object->NonDelegatingQueryInterface(iid, result);
    object->NonDelegatingRelease();
    return answer;
}

HRESULT CClassFactory::LockServer(BOOL lock)
{
    LockServerCount(lock);
    return S_OK;
}

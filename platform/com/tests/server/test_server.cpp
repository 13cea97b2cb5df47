// An in-process server for COM's tests: one class, CLSID_TestCounter, with
// a class factory, live-object and lock counts for DllCanUnloadNow, and a
// DllMain that says in the debug output when it attaches and detaches.
#include "test_server.h"

#include <new>

namespace {

LONG g_liveObjects = 0;
LONG g_locks = 0;

// IUnknown for an object with one interface besides IUnknown.
template <typename Interface, const IID& kInterfaceId> class CSingleInterface : public Interface
{
public:
    virtual ~CSingleInterface() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr) {
            return E_POINTER;
        }
        *ppvObject = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, kInterfaceId)) {
            return E_NOINTERFACE;
        }
        *ppvObject = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef(void) override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release(void) override
    {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    ULONG m_references = 0;
};

// Takes the one reference of a new object, queries it and drops that reference,
// so an object without the interface is gone again.
template <typename Object> HRESULT QueryNew(Object* object, REFIID riid, void** ppv)
{
    if (object == nullptr) {
        return E_OUTOFMEMORY;
    }
    object->AddRef();
    const HRESULT result = object->QueryInterface(riid, ppv);
    object->Release();
    return result;
}

class CTestCounter : public CSingleInterface<ITestCounter, IID_ITestCounter>
{
public:
    CTestCounter() { ++g_liveObjects; }
    ~CTestCounter() override { --g_liveObjects; }

    ULONG STDMETHODCALLTYPE Increment(void) override { return ++m_count; }

private:
    ULONG m_count = 0;
};

class CTestFactory : public CSingleInterface<IClassFactory, IID_IClassFactory>
{
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                             void** ppvObject) override
    {
        if (ppvObject == nullptr) {
            return E_POINTER;
        }
        *ppvObject = nullptr;
        if (pUnkOuter != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return QueryNew(new (std::nothrow) CTestCounter, riid, ppvObject);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override
    {
        g_locks += fLock ? 1 : -1;
        return S_OK;
    }
};

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        OutputDebugStringA("server attach\n");
    } else if (reason == DLL_PROCESS_DETACH) {
        OutputDebugStringA(reserved != nullptr ? "server detach at exit\n"
                                               : "server detach on free\n");
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_TestCounter)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return QueryNew(new (std::nothrow) CTestFactory, riid, ppv);
}

STDAPI DllCanUnloadNow(void)
{
    return g_liveObjects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

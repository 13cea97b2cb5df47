// The library's three exports: the class objects, the unload test and the
// process attach and detach.

#include <new>

#include <windows.h>
#include <mmsystem.h>

#include "asio/ClassFactory.h"

extern "C" {

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** result)
{
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    if (result == nullptr) {
        return E_POINTER;
    }
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!IsEqualCLSID(clsid, *g_Templates[i].m_clsid)) {
            continue;
        }
        auto* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        if (factory == nullptr) {
            return E_OUTOFMEMORY;
        }
        factory->AddRef();
        *result = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow()
{
    return ServerLockCount() > 0 || LiveObjectCount() != 0 ? S_FALSE : S_OK;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        // The switch time stamps come from this timer.
        timeBeginPeriod(1);
        for (int i = 0; i < g_cTemplates; ++i) {
            if (g_Templates[i].m_loadHook != nullptr) {
                g_Templates[i].m_loadHook(TRUE, g_Templates[i].m_clsid);
            }
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        for (int i = 0; i < g_cTemplates; ++i) {
            if (g_Templates[i].m_loadHook != nullptr) {
                g_Templates[i].m_loadHook(FALSE, g_Templates[i].m_clsid);
            }
        }
        timeEndPeriod(1);
    }
    return TRUE;
}

} // extern "C"

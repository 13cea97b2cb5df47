// CoGetClassObject and CoCreateInstance for in-process servers.
#include "apartments.h"
#include "class_registry.h"
#include "inproc_servers.h"

#include <objbase.h>

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                                LPVOID* ppv)
{
    (void)pvReserved;
    if (ppv == nullptr) {
        return E_INVALIDARG;
    }
    *ppv = nullptr;
    com::ApartmentId apartment{};
    if (!com::CurrentApartment(&apartment)) {
        return CO_E_NOTINITIALIZED;
    }
    // Only in-process servers are ever registered on this machine.
    std::wstring modulePath;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0 ||
        !com::ReadClassesString(com::ClassKey(rclsid) + L"\\InprocServer32", &modulePath)) {
        return REGDB_E_CLASSNOTREG;
    }
    return com::ServerClassObject(apartment, modulePath, rclsid, riid, ppv);
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT result = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory));
    if (FAILED(result)) {
        return result;
    }
    result = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return result;
}

void WINAPI CoFreeUnusedLibraries(void)
{
    com::ApartmentId apartment{};
    if (com::CurrentApartment(&apartment)) {
        com::FreeUnusedServers(apartment);
    }
}

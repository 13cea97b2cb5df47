// The COM library's base calls: apartments, activation of in-process
// servers registered under HKEY_CLASSES_ROOT\CLSID, unloading servers no
// longer in use, task memory and class identifiers as text. Also the macros
// interfaces are declared with; on the host the calling conventions are the
// one of the platform, and interfaces are classes of pure virtual methods,
// whose vtables hold the methods in declaration order as Windows' do.
#pragma once

#include <guiddef.h>
#include <windef.h>
#include <winerror.h>

#define interface struct

#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define STDAPICALLTYPE
#define STDAPI EXTERN_C HRESULT STDAPICALLTYPE
#define STDAPI_(type) EXTERN_C type STDAPICALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define THIS_
#define THIS void
#define DECLARE_INTERFACE(iface) interface iface
#define DECLARE_INTERFACE_(iface, baseiface) interface iface : public baseiface

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

struct IUnknown;
typedef IUnknown* LPUNKNOWN;

typedef enum tagCLSCTX
{
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;

#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL                                                                                 \
    (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

typedef enum tagCOINITBASE
{
    COINITBASE_MULTITHREADED = 0x0,
} COINITBASE;

// Per thread: the first call enters an apartment (S_OK), each further one of
// the same kind counts (S_FALSE), one of the other kind fails with
// RPC_E_CHANGED_MODE and does not count.
STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// The last one leaves the apartment and frees the servers COM loaded for it.
STDAPI_(void) CoUninitialize(void);

// In-process servers only: the module the class's InprocServer32 names is
// loaded once per apartment, and its DllGetClassObject answers.
// CO_E_NOTINITIALIZED on a thread outside any apartment.
STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                        LPVOID* ppv);
STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                        LPVOID* ppv);
// Frees each server of the calling thread's apartment whose DllCanUnloadNow
// answers S_OK, at once (the delay Windows gives free-threaded servers is
// not modelled).
STDAPI_(void) CoFreeUnusedLibraries(void);

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
STDAPI_(void) CoTaskMemFree(LPVOID pv);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", a ProgID registered under
// HKEY_CLASSES_ROOT, or null for GUID_NULL.
STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// The braced form in upper case; the characters written with the
// terminator, or 0 when they do not fit in cchMax.
STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

#include <unknwn.h>

#pragma once
// The table of creatable classes and the class factory that makes them.

#include "asio/ComObjects.h"

typedef CUnknown* (*ClassCreateFunction)(IUnknown* outer, HRESULT* result);
// Called with 1 at process attach and 0 at detach.
typedef void (*ClassLoadHook)(BOOL load, const CLSID* clsid);

struct CClassTemplate
{
    const wchar_t* m_name;
    const CLSID* m_clsid;
    ClassCreateFunction m_create;
    ClassLoadHook m_loadHook; // none for the driver's class
};

extern const CClassTemplate g_Templates[];
extern const int g_cTemplates;

// A factory is a live object too: while one exists the library stays.
class CClassFactory : public IClassFactory, public CBaseObject
{
public:
    explicit CClassFactory(const CClassTemplate* classTemplate);
    virtual ~CClassFactory() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    const CClassTemplate* m_template;
    std::atomic<LONG> m_refCount{0};
};

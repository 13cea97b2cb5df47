// The standard base of kernel-mode COM objects: CUnknown counts references
// and answers IUnknown, delegating to an outer object when it is aggregated;
// DECLARE_STD_UNKNOWN and STD_CREATE_BODY are the boilerplate of a class
// built on it.
#pragma once

#include <punknown.h>

#undef INTERFACE
#define INTERFACE INonDelegatingUnknown

DECLARE_INTERFACE(INonDelegatingUnknown)
{
    STDMETHOD_(NTSTATUS, NonDelegatingQueryInterface)(THIS_ REFIID, PVOID*) PURE;
    STDMETHOD_(ULONG, NonDelegatingAddRef)(THIS) PURE;
    STDMETHOD_(ULONG, NonDelegatingRelease)(THIS) PURE;
};

#undef INTERFACE

typedef INonDelegatingUnknown* PNONDELEGATINGUNKNOWN;

#ifdef __cplusplus

// The host build counts every live object, so that one still referenced at
// the end of a test is reported. Objects come from pool
// (operator new below) and go back to it when the last reference goes.
class CUnknown : public INonDelegatingUnknown
{
private:
    // The object's own IUnknown when it is not aggregated: a forwarder to the
    // non-delegating methods, so that no call goes through a vtable of
    // another type (the host build runs under UBSan's vptr check).
    struct CInnerUnknown : public IUnknown
    {
        CUnknown* m_owner;
        STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object);
        STDMETHODIMP_(ULONG) AddRef();
        STDMETHODIMP_(ULONG) Release();
    };

    LONG m_ref_count;
    CInnerUnknown m_inner;
    PUNKNOWN m_outer_unknown;

public:
    CUnknown(PUNKNOWN pUnknownOuter);
    virtual ~CUnknown();

    PUNKNOWN GetOuterUnknown() { return m_outer_unknown; }

    STDMETHODIMP_(ULONG) NonDelegatingAddRef();
    STDMETHODIMP_(ULONG) NonDelegatingRelease();
    STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID rIID, PVOID* ppVoid);

    static void operator delete(void* object);
};

#define DECLARE_STD_UNKNOWN()                                                                      \
    STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* ppvObject);             \
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID riid, void** ppv)                                \
    {                                                                                              \
        return GetOuterUnknown()->QueryInterface(riid, ppv);                                       \
    }                                                                                              \
    STDMETHODIMP_(ULONG) AddRef()                                                                  \
    {                                                                                              \
        return GetOuterUnknown()->AddRef();                                                        \
    }                                                                                              \
    STDMETHODIMP_(ULONG) Release()                                                                 \
    {                                                                                              \
        return GetOuterUnknown()->Release();                                                       \
    }

#define DEFINE_STD_CONSTRUCTOR(classname)                                                          \
    classname(PUNKNOWN outer_unknown) : CUnknown(outer_unknown) {}

#define QICAST(typename) PVOID((typename)(this))
#define QICASTUNKNOWN(typename) PVOID(PUNKNOWN((typename)(this)))

// "PcCr" read as bytes, the tag the WDK's default create body uses.
#define Q57_STD_CREATE_TAG 0x72436350UL

#define STD_CREATE_BODY_WITH_TAG_(classname, unknown, outer_unknown, pool_type, tag, base)         \
    classname* new_ptr = new (pool_type, tag) classname(outer_unknown);                            \
    if (!new_ptr)                                                                                  \
        return STATUS_INSUFFICIENT_RESOURCES;                                                      \
    *unknown = PUNKNOWN((base)(new_ptr));                                                          \
    (*unknown)->AddRef();                                                                          \
    return STATUS_SUCCESS

#define STD_CREATE_BODY_WITH_TAG(classname, unknown, outer_unknown, pool_type, tag, base)          \
    STD_CREATE_BODY_WITH_TAG_(classname, unknown, outer_unknown, pool_type, tag, PUNKNOWN)

#define STD_CREATE_BODY_(classname, unknown, outer_unknown, pool_type, base)                       \
    STD_CREATE_BODY_WITH_TAG_(classname, unknown, outer_unknown, pool_type, Q57_STD_CREATE_TAG,    \
                              base)

#define STD_CREATE_BODY(classname, unknown, outer_unknown, pool_type)                              \
    STD_CREATE_BODY_(classname, unknown, outer_unknown, pool_type, PUNKNOWN)

// Zeroed pool memory, as the kernel-mode new operators give it; null when
// the pool has none (noexcept, so that the constructor is then skipped).
inline PVOID operator new(size_t size, POOL_TYPE pool_type, ULONG tag) noexcept
{
    PVOID result = ExAllocatePoolWithTag(pool_type, size, tag);
    if (result) {
        RtlZeroMemory(result, size);
    }
    return result;
}

inline PVOID operator new(size_t size, POOL_TYPE pool_type) noexcept
{
    return operator new(size, pool_type, 0x774e6350UL); // "PcNw"
}

// Only for a constructor that fails; objects are never constructed so here.
inline void operator delete(PVOID ptr, POOL_TYPE, ULONG)
{
    ExFreePool(ptr);
}
inline void operator delete(PVOID ptr, POOL_TYPE)
{
    ExFreePool(ptr);
}

#endif // __cplusplus

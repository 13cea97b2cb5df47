// The kernel-mode COM base of the Windows build, which the WDK's static
// library would supply: reference counting and the outer object of an
// aggregate.

#include "USBwdm/WdmCommon.h"

CUnknown::CUnknown(PUNKNOWN pUnknownOuter)
    : m_ref_count(0),
      m_outer_unknown(pUnknownOuter != nullptr
                          ? pUnknownOuter
                          : reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(this)))
{
}

CUnknown::~CUnknown() = default;

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef()
{
    return ULONG(InterlockedIncrement(&m_ref_count));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease()
{
    const LONG count = InterlockedDecrement(&m_ref_count);
    if (count == 0) {
        delete this;
    }
    return ULONG(count);
}

STDMETHODIMP_(NTSTATUS) CUnknown::NonDelegatingQueryInterface(REFIID rIID, PVOID* ppVoid)
{
    if (IsEqualGUID(rIID, IID_IUnknown)) {
        *ppVoid = PVOID(reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(this)));
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *ppVoid = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// A pure virtual call is a driver bug: stop the machine.
extern "C" void __cxa_pure_virtual()
{
    KeBugCheckEx(0x20001, 0, 0, 0, 0);
}

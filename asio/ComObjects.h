#pragma once
// The object machinery of the in-process server: the count of live
// objects, and the reference-counting base with a non-delegating unknown,
// through which an object can be aggregated.

#include <atomic>

#include <windows.h>
#include <unknwn.h>

// Live objects and server locks of the process; DllCanUnloadNow reads both.
LONG LiveObjectCount();
LONG ServerLockCount();
void LockServerCount(BOOL lock);

// Counts one live object from construction to destruction.
class CBaseObject
{
public:
    CBaseObject();
    ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
};

// The object's own IUnknown, in the slots of IUnknown, so that it serves as
// the outer unknown of an object that is not aggregated.
class INonDelegatingUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** result) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
    virtual ~INonDelegatingUnknown() = default;
};

class CUnknown : public CBaseObject, public INonDelegatingUnknown
{
public:
    // The name and the result code are not used.
    CUnknown(const wchar_t* name, IUnknown* outer, HRESULT* result);
    ~CUnknown() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** result) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // The aggregating object's unknown, or this object's own.
    IUnknown* GetOwner() const { return m_outer; }
    // The non-delegating unknown as an IUnknown pointer.
    IUnknown* NonDelegatingUnknown() { return &m_self; }

private:
    // An IUnknown whose three slots lead to the object's non-delegating
    // operations: what an aggregating object and a plain client hold.
    class CSelf : public IUnknown
    {
    public:
        explicit CSelf(CUnknown* owner) : m_owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
        {
            return m_owner->NonDelegatingQueryInterface(iid, result);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_owner->NonDelegatingAddRef(); }
        // The owner, this object with it, may be gone on return.
        ULONG STDMETHODCALLTYPE Release() override { return m_owner->NonDelegatingRelease(); }

    private:
        CUnknown* m_owner;
    };

    CSelf m_self;
    IUnknown* m_outer;
    std::atomic<LONG> m_refCount{0};
};

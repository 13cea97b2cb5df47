// The in-process server as COM and hosts use it: its class object, the
// creation with and without an outer object, and when it may be unloaded.

#include "asio/tests/AsioHost.h"

#include <sim/modules.h>

namespace asiotest {
namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFunction)();

// {6B1E2C4F-93A5-4F0D-8C21-5D7E0A9B3F11}: a class the server does not serve.
constexpr CLSID kOtherClass = {
    0x6B1E2C4F, 0x93A5, 0x4F0D, {0x8C, 0x21, 0x5D, 0x7E, 0x0A, 0x9B, 0x3F, 0x11}};

// An outer object that counts its own references and hands out nothing.
class COuter : public IUnknown
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** result) override
    {
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    ULONG m_refs = 1;
};

class ComServerTest : public AsioHostTest
{
protected:
    void SetUp() override
    {
        AsioHostTest::SetUp();
        InHost([&] {
            m_module = LoadLibraryW(kModulePath);
            ASSERT_NE(nullptr, m_module);
            m_getClassObject = reinterpret_cast<GetClassObjectFunction>(
                reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
            m_canUnloadNow = reinterpret_cast<CanUnloadNowFunction>(
                reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
        });
        ASSERT_NE(nullptr, m_getClassObject);
        ASSERT_NE(nullptr, m_canUnloadNow);
    }

    void TearDown() override
    {
        InHost([&] { FreeLibrary(m_module); });
        AsioHostTest::TearDown();
    }

    IClassFactory* Factory()
    {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(S_OK, m_getClassObject(kAsioClass, IID_IClassFactory,
                                         reinterpret_cast<void**>(&factory)));
        return factory;
    }

    HMODULE m_module = nullptr;
    GetClassObjectFunction m_getClassObject = nullptr;
    CanUnloadNowFunction m_canUnloadNow = nullptr;
};

TEST_F(ComServerTest, TheClassObjectIsOnlyAFactoryOfTheOneClass)
{
    InHost([&] {
        void* object = &object;
        EXPECT_EQ(E_NOINTERFACE, m_getClassObject(kAsioClass, kAsioClass, &object));
        EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
                  m_getClassObject(kOtherClass, IID_IClassFactory, &object));
        IUnknown* unknown = nullptr;
        ASSERT_EQ(S_OK,
                  m_getClassObject(kAsioClass, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
        IClassFactory* factory = nullptr;
        EXPECT_EQ(S_OK,
                  unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)));
        EXPECT_EQ(E_NOINTERFACE, unknown->QueryInterface(kAsioClass, &object));
        EXPECT_EQ(nullptr, object);
        EXPECT_EQ(E_POINTER, unknown->QueryInterface(IID_IUnknown, nullptr));
        EXPECT_EQ(1u, factory->Release());
        EXPECT_EQ(0u, unknown->Release());
    });
}

TEST_F(ComServerTest, ADriverObjectStartsWithOneReferenceThroughItsIasio)
{
    InHost([&] {
        IClassFactory* factory = Factory();
        IASIO* driver = nullptr;
        ASSERT_EQ(S_OK,
                  factory->CreateInstance(nullptr, kAsioClass, reinterpret_cast<void**>(&driver)));
        EXPECT_EQ(0u, factory->Release());
        EXPECT_EQ(2u, driver->AddRef());
        EXPECT_EQ(1u, driver->Release());
        IUnknown* unknown = nullptr;
        ASSERT_EQ(S_OK, driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
        EXPECT_EQ(1u, unknown->Release());
        EXPECT_EQ(S_FALSE, m_canUnloadNow());
        EXPECT_EQ(0u, driver->Release());
        EXPECT_EQ(S_OK, m_canUnloadNow());
    });
}

TEST_F(ComServerTest, AnAggregatedObjectGivesOnlyItsNonDelegatingUnknown)
{
    InHost([&] {
        IClassFactory* factory = Factory();
        COuter outer;
        void* object = &object;
        EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(&outer, kAsioClass, &object));
        EXPECT_EQ(nullptr, object);
        EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, kAsioClass, nullptr));
        factory->Release();
        EXPECT_EQ(S_OK, m_canUnloadNow()) << "no object was made";

        factory = Factory();
        IUnknown* inner = nullptr;
        ASSERT_EQ(S_OK,
                  factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
        factory->Release();
        // The inner object's IASIO forwards its counting to the outer object.
        IASIO* driver = nullptr;
        ASSERT_EQ(S_OK, inner->QueryInterface(kAsioClass, reinterpret_cast<void**>(&driver)));
        const ULONG outerBefore = outer.m_refs;
        driver->AddRef();
        EXPECT_EQ(outerBefore + 1, outer.m_refs);
        driver->Release();
        // The inner object's own count: one from creation, one from the query.
        EXPECT_EQ(1u, inner->Release());
        EXPECT_EQ(0u, inner->Release());
        EXPECT_EQ(S_OK, m_canUnloadNow());
    });
}

TEST_F(ComServerTest, TheServerStaysWhileAnObjectAFactoryOrALockLives)
{
    InHost([&] {
        EXPECT_EQ(S_OK, m_canUnloadNow());
        IClassFactory* factory = Factory();
        EXPECT_EQ(S_FALSE, m_canUnloadNow()) << "a factory is a live object";
        EXPECT_EQ(S_OK, factory->LockServer(TRUE));
        EXPECT_EQ(S_OK, factory->LockServer(TRUE));
        EXPECT_EQ(S_OK, factory->LockServer(FALSE));
        factory->Release();
        EXPECT_EQ(S_FALSE, m_canUnloadNow());
        factory = Factory();
        factory->LockServer(FALSE);
        factory->Release();
        EXPECT_EQ(S_OK, m_canUnloadNow());
    });
}

TEST_F(ComServerTest, TheModuleTurnsOffThreadCallsAtLoad)
{
    bool disabled = false;
    for (const sim::LoadedModule& module : sim::LoadedModules(m_host)) {
        disabled = disabled || (module.path == kModulePath && module.threadLibraryCallsDisabled);
    }
    EXPECT_TRUE(disabled);
}

} // namespace
} // namespace asiotest

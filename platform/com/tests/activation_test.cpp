// Activation of an in-process server: CoCreateInstance and CoGetClassObject
// through HKEY_CLASSES_ROOT, their failures, and when COM frees the server:
// CoFreeUnusedLibraries as DllCanUnloadNow answers, the apartment's end and
// the process's exit.
#include "com_fixture.h"

#include <objbase.h>

#include <sim/machine.h>

#include "case_name.h"

#include <thread>

namespace {

using comtest::kServerPath;
using Lines = std::vector<std::string>;

// {6B1E2C4F-93A5-4F0D-8C21-5D7E0A9B3F11}: registered to the server, which
// does not serve it.
constexpr CLSID kForeignClass = {
    0x6B1E2C4F, 0x93A5, 0x4F0D, {0x8C, 0x21, 0x5D, 0x7E, 0x0A, 0x9B, 0x3F, 0x11}};
// Registered to a module no file stands for.
constexpr CLSID kUninstalledClass = {
    0x6B1E2C4E, 0x93A5, 0x4F0D, {0x8C, 0x21, 0x5D, 0x7E, 0x0A, 0x9B, 0x3F, 0x11}};
// Registered to a module that is no COM server.
constexpr CLSID kPlainModuleClass = {
    0x6B1E2C4C, 0x93A5, 0x4F0D, {0x8C, 0x21, 0x5D, 0x7E, 0x0A, 0x9B, 0x3F, 0x11}};
// Never registered.
constexpr CLSID kUnknownClass = {
    0x6B1E2C4D, 0x93A5, 0x4F0D, {0x8C, 0x21, 0x5D, 0x7E, 0x0A, 0x9B, 0x3F, 0x11}};

class Activation : public comtest::ComFixture
{
protected:
    void SetUp() override
    {
        ComFixture::SetUp();
        sim::RegisterInprocServer(kForeignClass, kServerPath);
        sim::RegisterInprocServer(kUninstalledClass, L"C:\\Program Files\\Gone\\gone.dll");
        sim::MapModulePath(L"C:\\Program Files\\Maker\\Plain.dll", PLAIN_MODULE_FILE);
        sim::RegisterInprocServer(kPlainModuleClass, L"C:\\Program Files\\Maker\\Plain.dll");
        InHost([] { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); });
    }

    void TearDown() override
    {
        if (!m_exited) {
            InHost([] { CoUninitialize(); });
        }
        ComFixture::TearDown();
    }

    // Through a class object fetched for the purpose and released again.
    static void LockServer(BOOL lock)
    {
        IClassFactory* factory = nullptr;
        ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr,
                                   IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        EXPECT_EQ(factory->LockServer(lock), S_OK);
        factory->Release();
    }

    static ITestCounter* NewCounter()
    {
        ITestCounter* counter = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITestCounter, reinterpret_cast<void**>(&counter)),
                  S_OK);
        return counter;
    }
};

TEST_F(Activation, ARegisteredClassIsCreatedFromItsServerLoadedOnce)
{
    InHost([&] {
        ITestCounter* first = NewCounter();
        ITestCounter* second = NewCounter();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->Increment(), 1u);
        EXPECT_EQ(first->Increment(), 2u);
        EXPECT_EQ(second->Increment(), 1u);
        EXPECT_EQ(ServerReferences(), 1u);
        EXPECT_EQ(first->Release(), 0u);
        EXPECT_EQ(second->Release(), 0u);
    });
    EXPECT_EQ(ServerLines(), (Lines{"server attach"}));
}

// An outer object for aggregation; the server refuses it before any call.
class COuter : public IUnknown
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef(void) override { return 2; }
    ULONG STDMETHODCALLTYPE Release(void) override { return 1; }
};

struct FailureCase
{
    const char* name;
    const CLSID* clsid;
    DWORD context;
    bool aggregated;
    HRESULT result;
};
Q57_PRINT_CASE_AS_NAME(FailureCase)

class ActivationFailures : public Activation, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(ActivationFailures, AnswerTheirHresultAndGiveNoObject)
{
    InHost([] {
        COuter outer;
        auto* object = reinterpret_cast<void*>(&outer);
        EXPECT_EQ(CoCreateInstance(*GetParam().clsid, GetParam().aggregated ? &outer : nullptr,
                                   GetParam().context, IID_IUnknown, &object),
                  GetParam().result);
        EXPECT_EQ(object, nullptr);
        CoFreeUnusedLibraries();
    });
    EXPECT_TRUE(sim::LoadedModules(m_host).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ActivationFailures,
    testing::Values(FailureCase{"Unregistered", &kUnknownClass, CLSCTX_INPROC_SERVER, false,
                                REGDB_E_CLASSNOTREG},
                    FailureCase{"ModuleFileMissing", &kUninstalledClass, CLSCTX_INPROC_SERVER,
                                false, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
                    FailureCase{"ModuleWithoutDllGetClassObject", &kPlainModuleClass,
                                CLSCTX_INPROC_SERVER, false, CO_E_ERRORINDLL},
                    FailureCase{"NotServedByItsModule", &kForeignClass, CLSCTX_ALL, false,
                                CLASS_E_CLASSNOTAVAILABLE},
                    FailureCase{"OnlyALocalServerAskedFor", &CLSID_TestCounter, CLSCTX_LOCAL_SERVER,
                                false, REGDB_E_CLASSNOTREG},
                    FailureCase{"AggregatedByAServerThatCannot", &CLSID_TestCounter,
                                CLSCTX_INPROC_SERVER, true, CLASS_E_NOAGGREGATION}),
    sim::CaseName());

TEST_F(Activation, AnInterfaceTheObjectLacksIsRefusedAndTheObjectIsGone)
{
    InHost([&] {
        void* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IClassFactory, &object),
                  E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        CoFreeUnusedLibraries();
        EXPECT_EQ(ServerReferences(), 0u);
    });
}

TEST_F(Activation, ANullResultPointerIsRefusedByEach)
{
    InHost([] {
        EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITestCounter, nullptr),
                  E_POINTER);
        EXPECT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr,
                                   IID_IClassFactory, nullptr),
                  E_INVALIDARG);
    });
}

TEST_F(Activation, CoFreeUnusedLibrariesFreesTheServerOnlyWhenItCanUnload)
{
    InHost([&] {
        ITestCounter* counter = NewCounter();
        CoFreeUnusedLibraries();
        EXPECT_EQ(ServerReferences(), 1u);
        EXPECT_EQ(ServerLines(), (Lines{"server attach"}));

        counter->Release();
        CoFreeUnusedLibraries();
        EXPECT_EQ(ServerReferences(), 0u);
        EXPECT_EQ(ServerLines(), (Lines{"server attach", "server detach on free"}));
    });
}

TEST_F(Activation, ALockedServerStaysUntilItsLockIsDropped)
{
    InHost([&] {
        LockServer(TRUE);
        CoFreeUnusedLibraries();
        EXPECT_EQ(ServerReferences(), 1u);

        LockServer(FALSE);
        CoFreeUnusedLibraries();
        EXPECT_EQ(ServerReferences(), 0u);
    });
}

TEST_F(Activation, TheProgramsOwnReferenceOutlivesCOMs)
{
    InHost([&] {
        HMODULE own = LoadLibraryW(L"TestServer.dll");
        ASSERT_NE(own, nullptr);
        NewCounter()->Release();
        EXPECT_EQ(ServerReferences(), 2u);
        CoFreeUnusedLibraries();
        EXPECT_EQ(ServerReferences(), 1u);
        EXPECT_TRUE(FreeLibrary(own));
    });
    EXPECT_EQ(ServerLines(), (Lines{"server attach", "server detach on free"}));
}

TEST_F(Activation, TheApartmentsEndFreesItsServersWhateverTheyAnswer)
{
    InHost([&] {
        LockServer(TRUE);
        ASSERT_EQ(CoInitialize(nullptr), S_FALSE);
        CoUninitialize();
        EXPECT_EQ(ServerReferences(), 1u);
        CoUninitialize();
        EXPECT_EQ(ServerReferences(), 0u);
        // The fixture's own CoUninitialize at the end is one too many, which COM ignores.
    });
    EXPECT_EQ(ServerLines(), (Lines{"server attach", "server detach on free"}));
}

TEST_F(Activation, TheProcessExitDetachesAServerStillLoaded)
{
    InHost([&] { LockServer(TRUE); });
    sim::ExitProcess(m_host);
    m_exited = true;
    EXPECT_EQ(ServerLines(), (Lines{"server attach", "server detach at exit"}));
    EXPECT_TRUE(sim::LoadedModules(m_host).empty());
    EXPECT_TRUE(sim::MachineProblems().empty());
}

TEST_F(Activation, EachApartmentHoldsItsOwnReferenceOnTheServer)
{
    InHost([&] { NewCounter()->Release(); });
    std::thread worker([&] {
        sim::AttachedThread thread(m_host);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        NewCounter()->Release();
        EXPECT_EQ(ServerReferences(), 2u);
        CoUninitialize();
    });
    worker.join();
    EXPECT_EQ(ServerReferences(), 1u);
}

} // namespace

// Apartments: CoInitialize(Ex) counts per thread, the kind of the first call
// holds, COM refuses activation outside any apartment, a thread of a process
// with a multithreaded apartment is in it implicitly, and an apartment left
// at the end of a test is a problem of the test.
#include "com_fixture.h"

#include <objbase.h>

#include <sim/expect_violation.h>
#include <sim/machine.h>

#include "case_name.h"

#include <thread>

namespace {

struct InitCase
{
    const char* name;
    std::vector<DWORD> kinds; // successive CoInitializeEx calls of one thread
    std::vector<HRESULT> results;
    int uninitializes; // the calls that counted
};
Q57_PRINT_CASE_AS_NAME(InitCase)

class Apartments : public comtest::ComFixture
{
};

class ApartmentCounts : public comtest::ComFixture, public testing::WithParamInterface<InitCase>
{
};

TEST_P(ApartmentCounts, FollowTheFirstCallsKind)
{
    InHost([] {
        for (size_t i = 0; i < GetParam().kinds.size(); ++i) {
            EXPECT_EQ(CoInitializeEx(nullptr, GetParam().kinds[i]), GetParam().results[i]) << i;
        }
        for (int i = 0; i < GetParam().uninitializes; ++i) {
            CoUninitialize();
        }
    });
    for (const std::string& problem : sim::MachineProblems()) {
        EXPECT_EQ(problem.find("apartment"), std::string::npos) << problem;
    }
}

constexpr DWORD kSta = COINIT_APARTMENTTHREADED;
constexpr DWORD kMta = COINIT_MULTITHREADED;

INSTANTIATE_TEST_SUITE_P(
    Sequences, ApartmentCounts,
    testing::Values(
        InitCase{"SingleThreadedTwice", {kSta, kSta | COINIT_DISABLE_OLE1DDE}, {S_OK, S_FALSE}, 2},
        InitCase{"MultithreadedTwice", {kMta, kMta}, {S_OK, S_FALSE}, 2},
        InitCase{
            "MultithreadedAfterSingle", {kSta, kMta, kSta}, {S_OK, RPC_E_CHANGED_MODE, S_FALSE}, 2},
        InitCase{"SingleAfterMultithreaded", {kMta, kSta}, {S_OK, RPC_E_CHANGED_MODE}, 1}),
    sim::CaseName());

TEST_F(Apartments, CoInitializeWithAReservedPointerIsRefusedAndDoesNotCount)
{
    int reserved = 0;
    InHost([&] {
        EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    });
}

TEST_F(Apartments, ActivationOutsideAnyApartmentIsRefused)
{
    InHost([] {
        void* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITestCounter, &object),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr,
                                   IID_IClassFactory, &object),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
        CoFreeUnusedLibraries();
        CoUninitialize();
    });
    EXPECT_TRUE(sim::LoadedModules(m_host).empty());
}

TEST_F(Apartments, AThreadOfAProcessWithAMultithreadedApartmentIsInItImplicitly)
{
    auto create = [] {
        ITestCounter* counter = nullptr;
        const HRESULT result =
            CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter));
        if (counter != nullptr) {
            counter->Release();
        }
        return result;
    };
    sim::AttachedThread self(m_host);
    std::thread member([&] {
        sim::AttachedThread thread(m_host);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    });
    member.join();
    EXPECT_EQ(create(), S_OK);

    // The member thread never left: end its apartment as its process would.
    std::thread leaver([&] {
        sim::AttachedThread thread(m_host);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
    leaver.join();
    EXPECT_EQ(create(), S_OK) << "the first member still holds the apartment";
}

TEST_F(Apartments, AnApartmentLeftAtTheEndIsAProblemOfTheTest)
{
    InHost([] { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); });
    bool reported = false;
    for (const std::string& problem : sim::MachineProblems()) {
        reported |= problem.find("of process 'host' is still in a COM apartment (1 CoInitialize "
                                 "without CoUninitialize)") != std::string::npos;
    }
    EXPECT_TRUE(reported);
    InHost([] { CoUninitialize(); });
}

TEST(ApartmentDeathTest, CoInitializeOutsideAUserProcessStopsTheMachine)
{
    EXPECT_VIOLATION(CoInitializeEx(nullptr, COINIT_MULTITHREADED), sim::Rule::SimulationMisuse);
}

} // namespace

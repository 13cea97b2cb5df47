// The loader: finding a module by path or name, reference counts, DllMain's
// attach and detach, a fresh image per load and per process, exports, and
// what a process's exit and a test's end do with modules still loaded.
#include <windows.h>

#include <sim/debug_output.h>
#include <sim/expect_violation.h>
#include <sim/machine.h>
#include <sim/modules.h>
#include <sim/processes.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include <string>
#include <vector>

namespace {

const wchar_t kProbePath[] = L"C:\\Program Files\\Maker\\Probe.dll";

using Lines = std::vector<std::string>;

// What the probe's DllMain said, in order.
Lines ProbeLines()
{
    Lines lines;
    for (const sim::DebugLine& line : sim::DebugLines()) {
        lines.push_back(line.text);
    }
    return lines;
}

class ModuleLoading : public testing::Test
{
protected:
    void SetUp() override { sim::MapModulePath(kProbePath, PROBE_MODULE_FILE); }

    void TearDown() override
    {
        if (!m_exited) {
            sim::ExitProcess(m_host);
        }
    }

    // Runs `body` as a thread of the host.
    template <typename Body> void InHost(Body body) { sim::RunInProcess(m_host, body); }

    sim::Process m_host = sim::CreateProcess("host");
    bool m_exited = false;
};

struct NameCase
{
    const char* name;
    const wchar_t* file;
};
Q57_PRINT_CASE_AS_NAME(NameCase)

class ModuleNames : public ModuleLoading, public testing::WithParamInterface<NameCase>
{
};

TEST_P(ModuleNames, FindTheMappedModuleAndCountOneReferenceEach)
{
    InHost([] {
        HMODULE module = LoadLibraryW(GetParam().file);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(GetModuleHandleW(GetParam().file), module);
        EXPECT_EQ(LoadLibraryW(kProbePath), module);
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_TRUE(FreeLibrary(module));
    });
    EXPECT_EQ(ProbeLines(), (Lines{"probe C:\\Program Files\\Maker\\Probe.dll 1", "probe attach 1",
                                   "probe detach on free 1"}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ModuleNames,
    testing::Values(NameCase{"FullPath", L"C:\\Program Files\\Maker\\Probe.dll"},
                    NameCase{"OtherCase", L"c:\\PROGRAM FILES\\maker\\probe.DLL"},
                    NameCase{"ForwardSlashes", L"C:/Program Files/Maker/Probe.dll"},
                    NameCase{"FileName", L"probe.dll"}, NameCase{"WithoutExtension", L"Probe"},
                    NameCase{"PathWithoutExtension", L"C:\\Program Files\\Maker\\Probe"}),
    sim::CaseName());

struct MissingCase
{
    const char* name;
    const wchar_t* path;
    const char* hostFile; // mapped for the path, or null
    DWORD error;
};
Q57_PRINT_CASE_AS_NAME(MissingCase)

class MissingModules : public ModuleLoading, public testing::WithParamInterface<MissingCase>
{
};

TEST_P(MissingModules, FailWithTheLoadersErrorAndLoadNothing)
{
    if (GetParam().hostFile != nullptr) {
        sim::MapModulePath(GetParam().path, GetParam().hostFile);
    }
    InHost([] {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(LoadLibraryW(GetParam().path), nullptr);
        EXPECT_EQ(GetLastError(), GetParam().error);
    });
    EXPECT_TRUE(sim::LoadedModules(m_host).empty());
    EXPECT_TRUE(ProbeLines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MissingModules,
    testing::Values(
        MissingCase{"NeverInstalled", L"C:\\Windows\\System32\\absent.dll", nullptr,
                    ERROR_MOD_NOT_FOUND},
        MissingCase{"OtherDirectory", L"D:\\Maker\\Probe.dll", nullptr, ERROR_MOD_NOT_FOUND},
        MissingCase{"TrailingDotMeansNoExtension", L"Probe.", nullptr, ERROR_MOD_NOT_FOUND},
        MissingCase{"FileGone", L"C:\\Maker\\gone.dll", "/nonexistent/gone.so",
                    ERROR_MOD_NOT_FOUND},
        MissingCase{"NotAnImage", L"C:\\Maker\\text.dll", NOT_A_MODULE_FILE, ERROR_BAD_EXE_FORMAT}),
    sim::CaseName());

TEST_F(ModuleLoading, LastFreeDetachesAndUnloadsAndAStaleHandleIsRefused)
{
    InHost([] {
        HMODULE module = LoadLibraryW(kProbePath);
        ASSERT_EQ(LoadLibraryW(L"probe"), module);
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_EQ(GetModuleHandleW(L"probe"), module);
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_EQ(GetModuleHandleW(L"probe"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        EXPECT_FALSE(FreeLibrary(module));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        EXPECT_EQ(GetProcAddress(module, "ProbeAttachCount"), nullptr);
    });
    EXPECT_EQ(ProbeLines().back(), "probe detach on free 1");
    EXPECT_TRUE(sim::LoadedModules(m_host).empty());
}

using AttachCount = int (*)();

int AttachesSeenBy(HMODULE module)
{
    auto count = reinterpret_cast<AttachCount>(
        reinterpret_cast<void*>(GetProcAddress(module, "ProbeAttachCount")));
    return count != nullptr ? count() : -1;
}

TEST_F(ModuleLoading, EveryLoadAfterAnUnloadGetsAFreshImage)
{
    InHost([] {
        for (int load = 0; load < 3; ++load) {
            HMODULE module = LoadLibraryW(kProbePath);
            ASSERT_NE(module, nullptr);
            EXPECT_EQ(AttachesSeenBy(module), 1);
            EXPECT_TRUE(FreeLibrary(module));
        }
    });
}

TEST_F(ModuleLoading, EachProcessHasItsOwnImageAndItsExitDetachesOnlyItsOwn)
{
    sim::Process other = sim::CreateProcess("other host");
    HMODULE mine = nullptr;
    HMODULE theirs = nullptr;
    InHost([&] { mine = LoadLibraryW(kProbePath); });
    sim::RunInProcess(other, [&] {
        theirs = LoadLibraryW(kProbePath);
        EXPECT_EQ(AttachesSeenBy(theirs), 1);
    });
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(mine, theirs);

    sim::ClearDebugOutput();
    sim::ExitProcess(other);
    EXPECT_EQ(ProbeLines(), (Lines{"probe detach at exit 1"}));
    InHost([&] {
        EXPECT_EQ(AttachesSeenBy(mine), 1);
        EXPECT_TRUE(FreeLibrary(mine));
    });
}

TEST_F(ModuleLoading, ProcessExitDetachesWhatIsStillLoadedLastLoadedFirst)
{
    sim::MapModulePath(L"C:\\Maker\\second.dll", PROBE_MODULE_FILE);
    InHost([] {
        ASSERT_NE(LoadLibraryW(kProbePath), nullptr);
        ASSERT_NE(LoadLibraryW(kProbePath), nullptr);
        ASSERT_NE(LoadLibraryW(L"C:\\Maker\\second.dll"), nullptr);
    });
    sim::ClearDebugOutput();
    sim::ExitProcess(m_host);
    m_exited = true;
    EXPECT_EQ(ProbeLines(), (Lines{"probe detach at exit 1", "probe detach at exit 1"}));
    EXPECT_TRUE(sim::LoadedModules(m_host).empty());
    EXPECT_TRUE(sim::MachineProblems().empty());
}

TEST_F(ModuleLoading, AFailedAttachIsDetachedUnloadedAndReported)
{
    sim::MapModulePath(L"C:\\Maker\\failing.dll", FAILING_PROBE_MODULE_FILE);
    InHost([] {
        EXPECT_EQ(LoadLibraryW(L"failing.dll"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
        EXPECT_EQ(GetModuleHandleW(L"failing.dll"), nullptr);
    });
    EXPECT_EQ(ProbeLines(), (Lines{"probe C:\\Maker\\failing.dll 1", "probe attach 1",
                                   "probe detach on free 1"}));
    EXPECT_TRUE(sim::LoadedModules(m_host).empty());
}

TEST_F(ModuleLoading, GetProcAddressFindsOnlyTheModulesOwnExports)
{
    InHost([] {
        HMODULE module = LoadLibraryW(kProbePath);
        EXPECT_NE(GetProcAddress(module, "ProbeAttachCount"), nullptr);
        for (const char* name : {"ProbeHidden", "malloc", "OutputDebugStringA", "absent"}) {
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << name;
        }
        EXPECT_TRUE(FreeLibrary(module));
    });
}

TEST_F(ModuleLoading, ModuleFileNameIsTheMappedPathCutToTheBuffer)
{
    InHost([] {
        HMODULE module = LoadLibraryW(L"PROBE");
        WCHAR path[MAX_PATH];
        const std::wstring full = kProbePath;
        EXPECT_EQ(GetModuleFileNameW(module, path, MAX_PATH), full.size());
        EXPECT_EQ(std::wstring(path), full);

        WCHAR cut[8];
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetModuleFileNameW(module, cut, 8), 8u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(std::wstring(cut), full.substr(0, 7));
        EXPECT_TRUE(FreeLibrary(module));
    });
}

std::wstring FileNameOf(HMODULE module)
{
    WCHAR path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, length);
}

TEST_F(ModuleLoading, EachProcessRunsAProgramModuleOfItsOwn)
{
    sim::Process other = sim::CreateProcess("other");
    HMODULE mine = nullptr;
    InHost([&] {
        mine = GetModuleHandleW(nullptr);
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(FileNameOf(nullptr), L"C:\\host.exe");
        EXPECT_EQ(FileNameOf(mine), L"C:\\host.exe");
        EXPECT_EQ(GetModuleHandleW(L"HOST.EXE"), mine);
        EXPECT_EQ(GetModuleHandleW(L"host"), nullptr) << "a name without extension means a .dll";
    });
    sim::RunInProcess(other, [&] {
        EXPECT_NE(GetModuleHandleW(nullptr), mine);
        EXPECT_EQ(FileNameOf(nullptr), L"C:\\other.exe");
    });
    sim::ExitProcess(other);
}

TEST_F(ModuleLoading, AProgramStartedFromItsFileIsTheModuleItWasGiven)
{
    int image = 0;
    sim::SetProgramModule(m_host, &image, L"C:\\Program Files\\Maker\\Panel.exe");
    InHost([&] {
        EXPECT_EQ(GetModuleHandleW(nullptr), reinterpret_cast<HMODULE>(&image));
        EXPECT_EQ(FileNameOf(nullptr), L"C:\\Program Files\\Maker\\Panel.exe");
        EXPECT_EQ(GetModuleHandleW(L"panel.exe"), reinterpret_cast<HMODULE>(&image));
    });
}

TEST_F(ModuleLoading, DllMainsDisableThreadLibraryCallsIsKept)
{
    InHost([] { ASSERT_NE(LoadLibraryA("C:\\Program Files\\Maker\\Probe.dll"), nullptr); });
    const std::vector<sim::LoadedModule> loaded = sim::LoadedModules(m_host);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].path, kProbePath);
    EXPECT_EQ(loaded[0].references, 1u);
    EXPECT_TRUE(loaded[0].threadLibraryCallsDisabled);
    InHost([] { EXPECT_TRUE(FreeLibrary(GetModuleHandleW(L"probe"))); });
}

DWORD WINAPI SayRunning(LPVOID)
{
    OutputDebugStringA("thread runs\n");
    return 0;
}

TEST_F(ModuleLoading, AThreadReachesOnlyTheModulesThatKeepThreadNotifications)
{
    sim::MapModulePath(L"C:\\Maker\\threaded.dll", THREADED_PROBE_MODULE_FILE);
    InHost([] {
        HMODULE plain = LoadLibraryW(kProbePath);
        HMODULE threaded = LoadLibraryW(L"threaded.dll");
        sim::ClearDebugOutput();
        HANDLE thread = CreateThread(nullptr, 0, &SayRunning, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(thread));
        EXPECT_EQ(ProbeLines(),
                  (Lines{"probe thread attach 1", "thread runs", "probe thread detach 1"}));
        EXPECT_TRUE(FreeLibrary(threaded));
        EXPECT_TRUE(FreeLibrary(plain));
    });
}

TEST_F(ModuleLoading, AModuleLeftInALiveProcessIsAProblemOfTheTest)
{
    HMODULE module = nullptr;
    InHost([&] {
        module = LoadLibraryW(kProbePath);
        LoadLibraryW(kProbePath);
    });
    bool reported = false;
    for (const std::string& problem : sim::MachineProblems()) {
        reported |= problem.find("'host'") != std::string::npos &&
                    problem.find("Probe.dll' loaded (2 references)") != std::string::npos;
    }
    EXPECT_TRUE(reported);
    InHost([&] {
        FreeLibrary(module);
        FreeLibrary(module);
    });
}

using ModuleLoadingDeathTest = ModuleLoading;

TEST_F(ModuleLoadingDeathTest, LoadingOutsideAUserProcessStopsTheMachine)
{
    EXPECT_VIOLATION(LoadLibraryW(L"probe.dll"), sim::Rule::SimulationMisuse);
}

TEST_F(ModuleLoadingDeathTest, AModuleNeedingACallTheStandInLacksStopsTheMachine)
{
    sim::MapModulePath(L"C:\\Maker\\absent.dll", ABSENT_CALL_MODULE_FILE);
    EXPECT_VIOLATION(InHost([] { LoadLibraryW(L"absent.dll"); }), sim::Rule::SimulationMisuse);
}

TEST_F(ModuleLoadingDeathTest, AnExportByOrdinalStopsTheMachine)
{
    EXPECT_VIOLATION(InHost([] {
                         HMODULE module = LoadLibraryW(kProbePath);
                         GetProcAddress(module, reinterpret_cast<LPCSTR>(1));
                     }),
                     sim::Rule::SimulationMisuse);
}

} // namespace

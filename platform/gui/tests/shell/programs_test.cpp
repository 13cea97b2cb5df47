// Programs as processes of their own: a single-instance program whose second
// start finds the first one's window and posts to it across processes,
// WinExec and ShellExecute starting an installed program and being
// recorded, and the end of a program taking its windows and classes along.
#include <platform/testmain/case_name.h>
#include <shellapi.h>
#include <sim/machine.h>
#include <sim/processes.h>
#include <sim/programs.h>
#include <sim/shell.h>

#include <gtest/gtest.h>

#include <mutex>

namespace {

constexpr UINT kShowRequest = WM_USER + 5;
constexpr wchar_t kClass[] = L"q57MZUSB Class";
constexpr wchar_t kFile[] = L"q57MZUSBPan.exe";

struct Seen
{
    std::mutex lock;
    std::vector<std::wstring> arguments;
    std::vector<std::wstring> programPaths;
    std::vector<std::wstring> commandLines;
    std::vector<std::pair<DWORD, LPARAM>> showRequests; // (process, lParam)
};

Seen& TheSeen()
{
    static Seen* seen = new Seen();
    return *seen;
}

LRESULT CALLBACK InstanceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kShowRequest) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        {
            std::lock_guard<std::mutex> lock(TheSeen().lock);
            TheSeen().showRequests.emplace_back(processId, lParam);
        }
        ShowWindow(window, SW_SHOWNORMAL);
        SetForegroundWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A tray program's start: a second instance hands over to the first.
int WINAPI SingleInstanceMain(HINSTANCE instance, HINSTANCE, LPWSTR arguments, int)
{
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(L"", &count);
    {
        std::lock_guard<std::mutex> lock(TheSeen().lock);
        TheSeen().arguments.emplace_back(arguments);
        TheSeen().programPaths.emplace_back(argv[0]);
        TheSeen().commandLines.emplace_back(GetCommandLineW());
    }
    LocalFree(argv);
    if (HWND first = FindWindowW(kClass, nullptr)) {
        SetForegroundWindow(first);
        PostMessageW(first, kShowRequest, 0, 515);
        return 0;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &InstanceProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClass;
    if (RegisterClassExW(&wc) == 0) {
        return 3;
    }
    HWND window = CreateWindowExW(0, kClass, L"q57mz v1.3", WS_POPUP | WS_CAPTION, 0, 0, 50, 50,
                                  nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return 4;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

class ProgramsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::RegisterProgram(kFile, &SingleInstanceMain, reinterpret_cast<HINSTANCE>(0x500000));
        std::lock_guard<std::mutex> lock(TheSeen().lock);
        TheSeen().arguments.clear();
        TheSeen().programPaths.clear();
        TheSeen().commandLines.clear();
        TheSeen().showRequests.clear();
    }

    std::uint32_t StartFirst(const std::wstring& commandLine = L"")
    {
        const std::uint32_t processId = sim::StartProgram(kFile, commandLine);
        EXPECT_NE(processId, 0u);
        EXPECT_TRUE(sim::WaitForProgramIdle(processId));
        return processId;
    }
};

TEST_F(ProgramsTest, ASecondStartFindsTheFirstWindowAndPostsToIt)
{
    const std::uint32_t first = StartFirst();
    HWND window = FindWindowW(kClass, nullptr);
    ASSERT_NE(window, nullptr);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    EXPECT_EQ(owner, first);
    EXPECT_NE(owner, sim::ProcessId(sim::CurrentProcess()));
    EXPECT_FALSE(IsWindowVisible(window));

    const std::uint32_t second = sim::StartProgram(kFile);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(sim::WaitForProgramEnd(second), 0);
    ASSERT_TRUE(sim::WaitForProgramIdle(first));
    {
        std::lock_guard<std::mutex> lock(TheSeen().lock);
        EXPECT_EQ(TheSeen().showRequests, (std::vector<std::pair<DWORD, LPARAM>>{{first, 515}}));
    }
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetForegroundWindow(), window);
    EXPECT_EQ(FindWindowW(kClass, nullptr), window) << "the second start left no window";
    EXPECT_EQ(sim::EndProgram(first), 0);
}

TEST_F(ProgramsTest, WmCloseFromOutsideEndsTheProgramAndItsWindowAndClassGo)
{
    const std::uint32_t program = StartFirst();
    HWND window = FindWindowExA(nullptr, nullptr, "q57MZUSB Class", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(sim::WaitForProgramEnd(program), 7);
    EXPECT_EQ(FindWindowW(kClass, nullptr), nullptr);
    // The class went with its process: a new instance registers it again.
    const std::uint32_t again = StartFirst();
    EXPECT_NE(FindWindowW(kClass, nullptr), nullptr);
    EXPECT_EQ(sim::EndProgram(again), 0);
    const std::vector<sim::StartedProgram> started = sim::StartedPrograms();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_FALSE(started[0].running);
    EXPECT_EQ(started[0].exitCode, 7);
}

TEST_F(ProgramsTest, AProgramLeftRunningIsAProblemOfTheTest)
{
    const std::uint32_t program = StartFirst();
    bool reported = false;
    for (const std::string& problem : sim::MachineProblems()) {
        reported |= problem.find("left running") != std::string::npos;
    }
    EXPECT_TRUE(reported);
    sim::EndProgram(program);
}

struct StartCase
{
    const char* name;
    // WinExec when `verb` is null, else ShellExecuteA with that verb.
    const char* verb;
    const char* target;
    const char* parameters;
    UINT_PTR expected; // the result; above 31 (32) means started
    const wchar_t* commandLine;
    const wchar_t* arguments;
};
Q57_PRINT_CASE_AS_NAME(StartCase)

class ProgramStartTest : public ProgramsTest, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(ProgramStartTest, StartsAnInstalledProgramAndIsRecorded)
{
    const StartCase& c = GetParam();
    UINT_PTR result = 0;
    if (c.verb == nullptr) {
        result = WinExec(c.target, SW_SHOWNORMAL);
        const std::vector<std::string> lines = sim::WinExecCommandLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.target);
    } else {
        result = reinterpret_cast<UINT_PTR>(
            ShellExecuteA(nullptr, *c.verb == '\0' ? nullptr : c.verb, c.target, c.parameters,
                          nullptr, SW_SHOWNORMAL));
        const std::vector<sim::ShellExecution> executions = sim::ShellExecutions();
        ASSERT_EQ(executions.size(), 1u);
        EXPECT_EQ(executions[0].result, static_cast<INT_PTR>(result));
        EXPECT_EQ(executions[0].showCommand, SW_SHOWNORMAL);
    }
    const std::vector<sim::StartedProgram> started = sim::StartedPrograms();
    if (c.commandLine == nullptr) {
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(started.empty());
        return;
    }
    EXPECT_GT(result, c.expected);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].commandLine, c.commandLine);
    EXPECT_EQ(sim::EndProgram(started[0].processId), 0);
    std::lock_guard<std::mutex> lock(TheSeen().lock);
    EXPECT_EQ(TheSeen().arguments, std::vector<std::wstring>{c.arguments});
    EXPECT_EQ(TheSeen().programPaths, std::vector<std::wstring>{kFile});
    EXPECT_EQ(TheSeen().commandLines, std::vector<std::wstring>{c.commandLine});
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ProgramStartTest,
    ::testing::Values(StartCase{"WinExecWithASwitch", nullptr, "q57MZUSBPan.exe /default", nullptr,
                                31, L"q57MZUSBPan.exe /default", L"/default"},
                      StartCase{"WinExecFindsTheFileWithoutExtensionOrCase", nullptr, "Q57MZUSBPAN",
                                nullptr, 31, L"Q57MZUSBPAN", L""},
                      StartCase{"WinExecOfAProgramNotInstalled", nullptr,
                                "rundll32.exe shell32.dll,Control_RunDLL mmsys.cpl,@0,0", nullptr,
                                ERROR_FILE_NOT_FOUND, nullptr, nullptr},
                      StartCase{"ShellExecuteWithTheDefaultVerb", "", "q57MZUSBPan.exe", nullptr,
                                32, L"\"q57MZUSBPan.exe\"", L""},
                      StartCase{"ShellExecuteOpenWithParameters", "open",
                                "C:\\Tools\\q57MZUSBPan.exe", "/default", 32,
                                L"\"C:\\Tools\\q57MZUSBPan.exe\" /default", L"/default"},
                      StartCase{"ShellExecuteOfAFileNotThere", "", "absent.exe", nullptr,
                                SE_ERR_FNF, nullptr, nullptr},
                      StartCase{"ShellExecuteWithAVerbWithoutAssociation", "print",
                                "q57MZUSBPan.exe", nullptr, SE_ERR_NOASSOC, nullptr, nullptr}),
    sim::CaseName());

} // namespace

// Installed programs and their processes. A start makes a simulated process
// and a host thread attached to it that runs the program's entry; when the
// entry returns the process ends, as when WinMain returns, and what USER
// kept for it (windows, timers, classes) goes without a procedure being
// called, as Windows cleans up after a process.
#include "programs_state.h"

#include "user_internal.h"

#include <base/thread_activity.h>
#include <sim/command_line.h>
#include <sim/processes.h>
#include <sim/programs.h>
#include <sim/verifier.h>

#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <memory>
#include <mutex>
#include <thread>

namespace gui {
namespace {

struct ProgramFile
{
    std::wstring name;
    sim::ProgramEntry entry;
    HINSTANCE instance;
};

struct Run
{
    std::uint32_t processId = 0;
    sim::Process process = nullptr;
    std::wstring fileName;
    std::wstring commandLine;
    std::wstring arguments;
    int showCommand = 0;
    DWORD threadId = 0;
    // Counted among the simulated threads, so that SettleThreads waits for it.
    base::ActiveThread activity;
    bool running = true;
    int exitCode = 0;
    std::thread thread;
};

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<ProgramFile> g_files;
std::vector<std::shared_ptr<Run>> g_runs;
std::vector<std::string> g_winExecs;

constexpr auto kHostPatience = std::chrono::seconds(10);

std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return text;
}

// The file part of a path, compared as Windows finds a program: without
// regard to case, ".exe" assumed.
std::wstring ProgramKey(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = Upper(slash == std::wstring::npos ? path : path.substr(slash + 1));
    if (name.size() < 4 || name.compare(name.size() - 4, 4, L".EXE") != 0) {
        name += L".EXE";
    }
    return name;
}

const ProgramFile* FindFileLocked(const std::wstring& path)
{
    const std::wstring key = ProgramKey(path);
    for (const ProgramFile& file : g_files) {
        if (ProgramKey(file.name) == key) {
            return &file;
        }
    }
    return nullptr;
}

std::shared_ptr<Run> FindRunLocked(std::uint32_t processId)
{
    for (const auto& run : g_runs) {
        if (run->processId == processId) {
            return run;
        }
    }
    return nullptr;
}

std::shared_ptr<Run> RunOf(std::uint32_t processId, const char* routine)
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::shared_ptr<Run> run = FindRunLocked(processId);
    if (run == nullptr) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, routine,
                             "process %u was not started with StartProgram", processId);
    }
    return run;
}

// The first word of a command line and what follows it, blanks skipped.
void SplitCommandLine(const std::wstring& line, std::wstring* program, std::wstring* arguments)
{
    size_t end = 0;
    if (!line.empty() && line[0] == L'"') {
        end = line.find(L'"', 1);
        *program = line.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
        end = end == std::wstring::npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(L" \t");
        end = end == std::wstring::npos ? line.size() : end;
        *program = line.substr(0, end);
    }
    const size_t rest = line.find_first_not_of(L" \t", end);
    *arguments = rest == std::wstring::npos ? std::wstring() : line.substr(rest);
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text) {
        narrow.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return narrow;
}

// Windows a process's thread leaves behind when the process ends.
void ForgetThreadState(DWORD threadId, DWORD processId)
{
    std::vector<HWND> windows;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        for (HWND top : State().topLevels) {
            const Window* w = FindWindowObject(top);
            if (w != nullptr && w->threadId == threadId) {
                windows.push_back(top);
            }
        }
    }
    for (HWND window : windows) {
        ForgetWindowTree(window);
    }
    ForgetThreadTimersAndClasses(threadId, processId);
}

void RunMain(const std::shared_ptr<Run>& run, sim::ProgramEntry entry, HINSTANCE instance)
{
    base::BindCurrentThread(&run->activity);
    {
        sim::AttachedThread attached(run->process);
        const DWORD threadId = GetCurrentThreadId();
        {
            std::lock_guard<std::mutex> lock(g_lock);
            run->threadId = threadId;
        }
        g_changed.notify_all();
        std::vector<WCHAR> arguments(run->arguments.begin(), run->arguments.end());
        arguments.push_back(L'\0');
        const int exitCode = entry(instance, nullptr, arguments.data(), run->showCommand);
        ForgetThreadState(threadId, run->processId);
        std::lock_guard<std::mutex> lock(g_lock);
        run->exitCode = exitCode;
    }
    sim::ExitProcess(run->process);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        run->running = false;
    }
    base::BindCurrentThread(nullptr);
    base::ThreadEnded(&run->activity);
    g_changed.notify_all();
}

DWORD Start(const std::wstring& path, const std::wstring& commandLine, int showCommand)
{
    std::unique_lock<std::mutex> lock(g_lock);
    const ProgramFile* file = FindFileLocked(path);
    if (file == nullptr) {
        return 0;
    }
    auto run = std::make_shared<Run>();
    run->process = sim::CreateProcess(Narrow(file->name));
    run->processId = sim::ProcessId(run->process);
    run->fileName = file->name;
    run->commandLine = commandLine.empty() ? file->name : commandLine;
    std::wstring program;
    SplitCommandLine(run->commandLine, &program, &run->arguments);
    run->showCommand = showCommand;
    run->activity.name = Narrow(file->name) + " main thread";
    sim::SetCommandLine(run->process, run->commandLine);
    g_runs.push_back(run);
    base::ThreadStarted(&run->activity);
    run->thread = std::thread(&RunMain, run, file->entry, file->instance);
    // The process exists once its main thread runs, as CreateProcess returns.
    g_changed.wait(lock, [&] { return run->threadId != 0; });
    return run->processId;
}

// The program's main thread waits in GetMessageW with nothing to retrieve.
bool IsInputIdle(DWORD threadId)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const ThreadQueue* queue = QueueOf(threadId);
    MSG msg;
    return queue != nullptr && queue->waitingForMessage && queue->incoming.empty() &&
           queue->posted.empty() && queue->input.empty() && queue->events.empty() &&
           !queue->quitPosted && !NextPaintMessage(*queue, nullptr, &msg) &&
           !NextTimerMessage(*queue, nullptr, false, &msg);
}

int Join(const std::shared_ptr<Run>& run)
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        thread = std::move(run->thread);
    }
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard<std::mutex> lock(g_lock);
    return run->exitCode;
}

} // namespace

DWORD CallerProcessId()
{
    return sim::ProcessId(sim::CurrentProcess());
}

DWORD StartProgramFromCommandLine(const std::wstring& commandLine, int showCommand)
{
    std::wstring program;
    std::wstring arguments;
    SplitCommandLine(commandLine, &program, &arguments);
    return Start(program, commandLine, showCommand);
}

std::wstring CurrentProgramPath()
{
    const std::uint32_t processId = CallerProcessId();
    std::lock_guard<std::mutex> lock(g_lock);
    if (std::shared_ptr<Run> run = FindRunLocked(processId)) {
        return run->fileName;
    }
    const std::string name = sim::ProcessName(sim::CurrentProcess());
    return std::wstring(name.begin(), name.end());
}

void ResetPrograms()
{
    std::vector<std::shared_ptr<Run>> runs;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        runs = g_runs;
    }
    for (const auto& run : runs) {
        if (sim::WaitForProgramIdle(run->processId)) {
            PostThreadMessageW(run->threadId, WM_QUIT, 0, 0);
        }
        std::unique_lock<std::mutex> lock(g_lock);
        if (!g_changed.wait_for(lock, kHostPatience, [&] { return !run->running; })) {
            sim::ReportViolation(sim::Rule::SimulationMisuse, "ResetMachine",
                                 "the program %s did not end when its main thread was told to quit",
                                 Narrow(run->fileName).c_str());
        }
        lock.unlock();
        Join(run);
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_runs.clear();
    g_files.clear();
    g_winExecs.clear();
}

void CollectProgramProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& run : g_runs) {
        if (run->running || run->thread.joinable()) {
            problems.push_back("the program " + Narrow(run->fileName) + " (process " +
                               std::to_string(run->processId) +
                               ") was left running (EndProgram or WaitForProgramEnd was not "
                               "called)");
        }
    }
}

} // namespace gui

UINT WINAPI WinExec(LPCSTR lpCmdLine, UINT uCmdShow)
{
    if (lpCmdLine == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    const std::string line(lpCmdLine);
    {
        std::lock_guard<std::mutex> lock(gui::g_lock);
        gui::g_winExecs.push_back(line);
    }
    // Code page 1252 and ASCII agree on what command lines hold here.
    const std::wstring wide(line.begin(), line.end());
    if (gui::StartProgramFromCommandLine(wide, static_cast<int>(uCmdShow)) == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    return 33;
}

namespace sim {

void RegisterProgram(const std::wstring& fileName, ProgramEntry entry, HINSTANCE instance)
{
    std::lock_guard<std::mutex> lock(gui::g_lock);
    gui::g_files.push_back({fileName, entry, instance});
}

std::uint32_t StartProgram(const std::wstring& fileName, const std::wstring& commandLine,
                           int showCommand)
{
    return gui::Start(fileName, commandLine, showCommand);
}

bool WaitForProgramIdle(std::uint32_t processId)
{
    std::shared_ptr<gui::Run> run = gui::RunOf(processId, "WaitForProgramIdle");
    const auto deadline = std::chrono::steady_clock::now() + gui::kHostPatience;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(gui::g_lock);
            if (!run->running) {
                return false;
            }
        }
        if (gui::IsInputIdle(run->threadId)) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ReportViolation(Rule::SimulationMisuse, "WaitForProgramIdle",
                            "the program %s neither waited for messages nor ended",
                            gui::Narrow(run->fileName).c_str());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int WaitForProgramEnd(std::uint32_t processId)
{
    return gui::Join(gui::RunOf(processId, "WaitForProgramEnd"));
}

int EndProgram(std::uint32_t processId)
{
    std::shared_ptr<gui::Run> run = gui::RunOf(processId, "EndProgram");
    // A thread has no queue to post to before its first message call.
    if (WaitForProgramIdle(processId)) {
        PostThreadMessageW(run->threadId, WM_QUIT, 0, 0);
    }
    return gui::Join(run);
}

std::vector<StartedProgram> StartedPrograms()
{
    std::lock_guard<std::mutex> lock(gui::g_lock);
    std::vector<StartedProgram> programs;
    for (const auto& run : gui::g_runs) {
        programs.push_back({run->processId, run->fileName, run->commandLine, run->showCommand,
                            run->running, run->exitCode});
    }
    return programs;
}

std::vector<std::string> WinExecCommandLines()
{
    std::lock_guard<std::mutex> lock(gui::g_lock);
    return gui::g_winExecs;
}

} // namespace sim

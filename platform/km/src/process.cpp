// Simulated processes: the System process, user processes with a handle
// table and a reserved user range each, the current process of a thread,
// attaching to a process, privileges and process exit.
#include "handle_table.h"
#include "mdl_state.h"
#include "io_state.h"
#include "object_table.h"
#include "probe_state.h"
#include "process_state.h"
#include "thread_state.h"

#include <km/process_exit.h>
#include <sim/processes.h>
#include <sim/verifier.h>

#include <ntifs.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include <sys/mman.h>

namespace {

// Process ids are multiples of four, the System process's is 4.
constexpr ULONG_PTR kSystemProcessId = 4;

std::mutex g_processLock;
std::vector<PEPROCESS> g_userProcesses; // live and exited, until destroyed
ULONG_PTR g_nextProcessId = kSystemProcessId + 4;

thread_local PEPROCESS t_currentProcess = nullptr;

// The user ranges, readable without a lock from the fault handler.
constexpr int kMaxUserRanges = 256;
std::atomic<ULONG_PTR> g_userRanges[kMaxUserRanges];

bool PublishRange(ULONG_PTR base)
{
    for (std::atomic<ULONG_PTR>& slot : g_userRanges) {
        ULONG_PTR empty = 0;
        if (slot.compare_exchange_strong(empty, base)) {
            return true;
        }
    }
    return false;
}

void WithdrawRange(ULONG_PTR base)
{
    for (std::atomic<ULONG_PTR>& slot : g_userRanges) {
        ULONG_PTR expected = base;
        if (slot.compare_exchange_strong(expected, 0)) {
            return;
        }
    }
}
thread_local KPROCESSOR_MODE t_previousMode = KernelMode;

_EPROCESS& TheSystemProcess()
{
    static _EPROCESS* system = [] {
        auto* process = new _EPROCESS{};
        process->id = kSystemProcessId;
        process->name = "System";
        process->system = true;
        return process;
    }();
    return *system;
}

void DestroyProcess(void* object)
{
    auto* process = static_cast<PEPROCESS>(object);
    {
        std::lock_guard<std::mutex> lock(g_processLock);
        g_userProcesses.erase(std::remove(g_userProcesses.begin(), g_userProcesses.end(), process),
                              g_userProcesses.end());
    }
    km::DropProcessTable(process);
    WithdrawRange(process->rangeBase);
    munmap(reinterpret_cast<void*>(process->rangeBase), process->rangeSize);
    delete process;
}

void CheckUserProcess(const char* call, PEPROCESS process)
{
    // The object is looked up first: a process that exited and was released
    // is freed memory.
    if (!km::IsObjectOfKind(process, km::ObjectKind::Process) || process->system) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "%p is no user process (or one that exited and was released)",
                             static_cast<void*>(process));
    }
}

} // namespace

namespace km {

PEPROCESS SystemProcess()
{
    return &TheSystemProcess();
}

PEPROCESS CurrentProcess()
{
    return t_currentProcess != nullptr ? t_currentProcess : SystemProcess();
}

bool InAnyUserRange(ULONG_PTR address)
{
    for (const std::atomic<ULONG_PTR>& slot : g_userRanges) {
        const ULONG_PTR base = slot.load();
        if (base != 0 && address >= base && address - base < kUserRangeBytes) {
            return true;
        }
    }
    return false;
}

PEPROCESS ProcessOwningAddress(const void* address)
{
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    std::lock_guard<std::mutex> lock(g_processLock);
    for (PEPROCESS process : g_userProcesses) {
        if (start >= process->rangeBase && start - process->rangeBase < process->rangeSize) {
            return process;
        }
    }
    return nullptr;
}

void* TakeUserAddresses(PEPROCESS process, SIZE_T bytes)
{
    std::lock_guard<std::mutex> lock(g_processLock);
    if (bytes > process->rangeSize - process->rangeUsed) {
        return nullptr;
    }
    void* address = reinterpret_cast<void*>(process->rangeBase + process->rangeUsed);
    process->rangeUsed += bytes;
    return address;
}

std::string DescribeProcess(PEPROCESS process)
{
    char line[160];
    std::snprintf(line, sizeof line, "process '%s' (id %lu)", process->name.c_str(), process->id);
    return line;
}

UserCallScope::UserCallScope() : m_outer(t_previousMode)
{
    t_previousMode = UserMode;
}

UserCallScope::~UserCallScope()
{
    t_previousMode = m_outer;
}

ProcessScope::ProcessScope(PEPROCESS process) : m_outer(t_currentProcess)
{
    t_currentProcess = process->system ? nullptr : process;
    if (!process->system) {
        ++process->attachedThreads;
    }
}

ProcessScope::~ProcessScope()
{
    PEPROCESS process = t_currentProcess;
    if (process != nullptr) {
        --process->attachedThreads;
    }
    t_currentProcess = m_outer;
}

SystemThreadScope::SystemThreadScope() : m_process(SystemProcess()), m_outerMode(t_previousMode)
{
    t_previousMode = KernelMode;
}

SystemThreadScope::~SystemThreadScope()
{
    t_previousMode = m_outerMode;
}

void ResetProcesses()
{
    // The objects' reset, which runs first, destroyed every user process.
    {
        std::lock_guard<std::mutex> lock(g_processLock);
        g_nextProcessId = kSystemProcessId + 4;
    }
    t_currentProcess = nullptr;
    t_previousMode = KernelMode;
    TheSystemProcess().privileges.clear();
}

void CollectProcessProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_processLock);
    for (PEPROCESS process : g_userProcesses) {
        if (!process->exited) {
            problems.push_back(DescribeProcess(process) + " is still running");
        }
    }
}

} // namespace km

PEPROCESS NTAPI IoGetCurrentProcess(VOID)
{
    return km::CurrentProcess();
}

KPROCESSOR_MODE NTAPI ExGetPreviousMode(VOID)
{
    return t_previousMode;
}

HANDLE NTAPI PsGetCurrentProcessId(VOID)
{
    return reinterpret_cast<HANDLE>(km::CurrentProcess()->id);
}

HANDLE NTAPI PsGetProcessId(PEPROCESS Process)
{
    return reinterpret_cast<HANDLE>(Process->id);
}

BOOLEAN NTAPI SeSinglePrivilegeCheck(LUID PrivilegeValue, KPROCESSOR_MODE PreviousMode)
{
    km::RequirePassiveLevel("SeSinglePrivilegeCheck");
    if (PreviousMode == KernelMode) {
        return TRUE;
    }
    PEPROCESS process = km::CurrentProcess();
    std::lock_guard<std::mutex> lock(g_processLock);
    return PrivilegeValue.HighPart == 0 &&
                   process->privileges.count(static_cast<LONG>(PrivilegeValue.LowPart)) != 0
               ? TRUE
               : FALSE;
}

VOID NTAPI KeStackAttachProcess(PKPROCESS Process, PRKAPC_STATE ApcState)
{
    km::CheckIrqlAtMost("KeStackAttachProcess", DISPATCH_LEVEL);
    auto* process = reinterpret_cast<PEPROCESS>(Process);
    if (!km::IsObjectOfKind(process, km::ObjectKind::Process)) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, "KeStackAttachProcess",
                             "%p is not a process", static_cast<void*>(Process));
    }
    // The outer process rides in the APC state, as Windows keeps it there.
    ApcState->Process = reinterpret_cast<PKPROCESS>(t_currentProcess);
    t_currentProcess = process->system ? nullptr : process;
}

VOID NTAPI KeUnstackDetachProcess(PRKAPC_STATE ApcState)
{
    km::CheckIrqlAtMost("KeUnstackDetachProcess", DISPATCH_LEVEL);
    t_currentProcess = reinterpret_cast<PEPROCESS>(ApcState->Process);
}

namespace sim {

Process CreateProcess(const std::string& name)
{
    void* range = mmap(nullptr, km::kUserRangeBytes, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED || !PublishRange(reinterpret_cast<ULONG_PTR>(range))) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "sim::CreateProcess",
                             "no room for the user range of '%s' (%d processes at most)",
                             name.c_str(), kMaxUserRanges);
    }
    auto* process = new _EPROCESS{};
    process->name = name;
    process->system = false;
    process->rangeBase = reinterpret_cast<ULONG_PTR>(range);
    process->rangeSize = km::kUserRangeBytes;
    // The first page stays unused, so that no view starts at the range's base.
    process->rangeUsed = PAGE_SIZE;
    {
        std::lock_guard<std::mutex> lock(g_processLock);
        process->id = g_nextProcessId;
        g_nextProcessId += 4;
        g_userProcesses.push_back(process);
    }
    km::InsertObject(process, km::ObjectKind::Process, &DestroyProcess);
    return process;
}

AttachedThread::AttachedThread(Process process) : m_outer(t_currentProcess)
{
    CheckUserProcess("sim::AttachedThread", process);
    if (process->exited) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "sim::AttachedThread", "%s has exited",
                             km::DescribeProcess(process).c_str());
    }
    if (t_currentProcess != nullptr && t_currentProcess != process) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "sim::AttachedThread",
                             "the thread already runs in %s",
                             km::DescribeProcess(t_currentProcess).c_str());
    }
    t_currentProcess = process;
    ++process->attachedThreads;
}

AttachedThread::~AttachedThread()
{
    --t_currentProcess->attachedThreads;
    t_currentProcess = m_outer;
}

void RunInProcess(Process process, const std::function<void()>& body)
{
    AttachedThread thread(process);
    body();
}

void ExitProcess(Process process)
{
    CheckUserProcess("sim::ExitProcess", process);
    if (process->exited.exchange(true)) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "sim::ExitProcess", "%s exited twice",
                             km::DescribeProcess(process).c_str());
    }
    const int running = process->attachedThreads.load() - (t_currentProcess == process ? 1 : 0);
    if (running != 0) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "sim::ExitProcess",
                             "%d other thread(s) still run in %s", running,
                             km::DescribeProcess(process).c_str());
    }
    {
        km::ProcessScope scope(process);
        // The process's own cleanup runs in its context, as its last thread
        // runs it on Windows.
        km::RunProcessExitHooks(process);
        km::CloseAllHandlesOf(process);
        km::TearDownViewsOf(process);
    }
    ObDereferenceObject(process);
}

std::uint32_t ProcessId(Process process)
{
    return static_cast<std::uint32_t>(process->id);
}

std::string ProcessName(Process process)
{
    return process->name;
}

Process CurrentProcess()
{
    return km::CurrentProcess();
}

Process SystemProcess()
{
    return km::SystemProcess();
}

void SetPrivilege(Process process, long privilege, bool held)
{
    std::lock_guard<std::mutex> lock(g_processLock);
    if (held) {
        process->privileges.insert(static_cast<LONG>(privilege));
    } else {
        process->privileges.erase(static_cast<LONG>(privilege));
    }
}

std::size_t OpenHandleCount(Process process)
{
    return km::HandleCountOf(process);
}

bool IsUserAddress(Process process, const void* address, std::size_t length)
{
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    return !process->system && start >= process->rangeBase && length <= process->rangeSize &&
           start - process->rangeBase <= process->rangeSize - length;
}

} // namespace sim

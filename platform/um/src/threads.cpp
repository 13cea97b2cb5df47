// CreateThread and the calls on thread handles. Each thread runs on a host
// thread attached to the creating thread's process; its handle names a
// kernel thread object that signals when the start routine returns.
#include "last_error.h"
#include "module_table.h"
#include "thread_identity.h"
#include "user_thread.h"

#include <km/user_threads.h>

#include <sim/machine.h>
#include <sim/threads.h>
#include <sim/verifier.h>

#include <cstdio>

namespace {

using um::CUserThread;

// What ExitThread throws to unwind the thread's stack to its start.
struct CThreadExit
{
    DWORD m_exitCode;
};

const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

std::mutex g_threadsLock;
std::vector<std::shared_ptr<CUserThread>> g_threads;

thread_local CUserThread* t_thread = nullptr;
// The priority of a host thread that CreateThread did not start.
thread_local int t_otherThreadPriority = THREAD_PRIORITY_NORMAL;

void ReleaseContext(void* context)
{
    delete static_cast<std::shared_ptr<CUserThread>*>(context);
}

void RunThread(const std::shared_ptr<CUserThread>& thread)
{
    base::BindCurrentThread(&thread->m_activity);
    um::AdoptThreadId(thread->m_id);
    t_thread = thread.get();
    {
        std::unique_lock<std::mutex> lock(thread->m_suspendLock);
        thread->m_resumed.wait(lock, [&] { return thread->m_suspendCount == 0; });
    }
    DWORD exitCode;
    {
        sim::AttachedThread attached(thread->m_process);
        um::NotifyThreadModules(DLL_THREAD_ATTACH);
        try {
            exitCode = thread->m_start(thread->m_parameter);
        } catch (const CThreadExit& exit) {
            exitCode = exit.m_exitCode;
        }
        um::NotifyThreadModules(DLL_THREAD_DETACH);
    }
    thread->m_exitCode.store(exitCode);
    thread->m_ended.store(true);
    // Waiters are woken, and so counted runnable, before this thread stops
    // counting: the machine does not look settled in between.
    km::user::ThreadObjectEnded(thread->m_running);
    base::ThreadEnded(&thread->m_activity);
    t_thread = nullptr;
}

// Runs `use` on the record of the thread a handle names; FALSE with the last
// error when the handle is no thread handle of the caller granting `access`.
template <typename Use> BOOL WithThread(HANDLE handle, DWORD access, Use use)
{
    if (handle == kCurrentThread && t_thread != nullptr) {
        use(*t_thread);
        return TRUE;
    }
    return um::Succeeded(km::user::UseThreadContext(handle, access, [&](void* context) {
        use(**static_cast<std::shared_ptr<CUserThread>*>(context));
    }));
}

bool IsValidPriority(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: return true;
    default: return false;
    }
}

// Threads that ended are joined; one still running cannot be, and is left
// to itself (its test has failed with it).
void ResetThreads()
{
    std::vector<std::shared_ptr<CUserThread>> threads;
    {
        std::lock_guard<std::mutex> lock(g_threadsLock);
        threads.swap(g_threads);
    }
    for (const auto& thread : threads) {
        if (thread->m_ended.load()) {
            thread->m_host.join();
        } else {
            thread->m_host.detach();
        }
    }
    base::ForgetActiveThreads();
}

void CollectThreadProblems(std::vector<std::string>& problems)
{
    for (const auto& thread : um::StartedThreads()) {
        if (!thread->m_ended.load()) {
            problems.push_back(thread->m_activity.name + " is still running");
        }
    }
}

const bool g_threadsAdded =
    (sim::AddMachinePart({"threads", sim::MachineLayer::Um, &ResetThreads, &CollectThreadProblems}),
     true);

} // namespace

namespace um {

std::vector<std::shared_ptr<CUserThread>> StartedThreads()
{
    std::lock_guard<std::mutex> lock(g_threadsLock);
    return g_threads;
}

} // namespace um

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    (void)lpThreadAttributes;
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<CUserThread>();
    thread->m_process = sim::CurrentProcess();
    thread->m_start = lpStartAddress;
    thread->m_parameter = lpParameter;
    thread->m_stackSize = dwStackSize;
    thread->m_suspendCount = (dwCreationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;
    HANDLE handle = nullptr;
    if (!um::Succeeded(km::user::CreateThreadObject(
            THREAD_ALL_ACCESS, new std::shared_ptr<CUserThread>(thread), &ReleaseContext, &handle,
            &thread->m_running))) {
        return nullptr;
    }
    thread->m_id = um::NewThreadId();
    char name[160];
    std::snprintf(name, sizeof name, "thread %lu of process %s",
                  static_cast<unsigned long>(thread->m_id),
                  sim::ProcessName(thread->m_process).c_str());
    thread->m_activity.name = name;
    base::ThreadStarted(&thread->m_activity);
    if (thread->m_suspendCount != 0) {
        base::MarkBlocked(&thread->m_activity);
    }
    {
        std::lock_guard<std::mutex> lock(g_threadsLock);
        g_threads.push_back(thread);
        thread->m_host = std::thread(&RunThread, thread);
    }
    if (lpThreadId != nullptr) {
        *lpThreadId = thread->m_id;
    }
    return handle;
}

HANDLE WINAPI GetCurrentThread(VOID)
{
    return kCurrentThread;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    if (hThread == kCurrentThread && t_thread == nullptr) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    return WithThread(hThread, THREAD_QUERY_LIMITED_INFORMATION,
                      [&](CUserThread& thread) { *lpExitCode = thread.m_exitCode.load(); });
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority)
{
    if (!IsValidPriority(nPriority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hThread == kCurrentThread && t_thread == nullptr) {
        t_otherThreadPriority = nPriority;
        return TRUE;
    }
    return WithThread(hThread, THREAD_SET_LIMITED_INFORMATION,
                      [&](CUserThread& thread) { thread.m_priority.store(nPriority); });
}

int WINAPI GetThreadPriority(HANDLE hThread)
{
    if (hThread == kCurrentThread && t_thread == nullptr) {
        return t_otherThreadPriority;
    }
    int priority = THREAD_PRIORITY_ERROR_RETURN;
    WithThread(hThread, THREAD_QUERY_LIMITED_INFORMATION,
               [&](CUserThread& thread) { priority = thread.m_priority.load(); });
    return priority;
}

DWORD WINAPI ResumeThread(HANDLE hThread)
{
    DWORD previous = static_cast<DWORD>(-1);
    WithThread(hThread, THREAD_SUSPEND_RESUME, [&](CUserThread& thread) {
        std::lock_guard<std::mutex> lock(thread.m_suspendLock);
        previous = thread.m_suspendCount;
        if (thread.m_suspendCount != 0 && --thread.m_suspendCount == 0) {
            base::MarkRunnable(&thread.m_activity);
            thread.m_resumed.notify_all();
        }
    });
    return previous;
}

VOID WINAPI ExitThread(DWORD dwExitCode)
{
    if (t_thread == nullptr) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "ExitThread",
                             "only a thread CreateThread started can end this way");
    }
    throw CThreadExit{dwExitCode};
}

namespace sim {

std::vector<SimulatedThread> SimulatedThreads()
{
    std::vector<SimulatedThread> threads;
    for (const auto& thread : um::StartedThreads()) {
        threads.push_back({thread->m_id, thread->m_process, thread->m_stackSize,
                           thread->m_priority.load(), thread->m_ended.load(),
                           thread->m_exitCode.load()});
    }
    return threads;
}

} // namespace sim

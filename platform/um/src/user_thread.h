// The record of a thread CreateThread started, shared by the thread calls,
// the machine's end-of-test check and the test controls.
#pragma once

#include <windows.h>

#include <base/thread_activity.h>
#include <sim/processes.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace um {

class CUserThread
{
public:
    DWORD m_id = 0;
    sim::Process m_process = nullptr;
    LPTHREAD_START_ROUTINE m_start = nullptr;
    LPVOID m_parameter = nullptr;
    SIZE_T m_stackSize = 0;
    std::atomic<int> m_priority{THREAD_PRIORITY_NORMAL};
    std::atomic<DWORD> m_exitCode{STILL_ACTIVE};
    std::atomic<bool> m_ended{false};
    base::ActiveThread m_activity;
    // The thread object's reference that the running thread holds.
    void* m_running = nullptr;

    std::mutex m_suspendLock;
    std::condition_variable m_resumed;
    DWORD m_suspendCount = 0;

    std::thread m_host;
};

// Every thread started since the machine's reset, oldest first.
std::vector<std::shared_ptr<CUserThread>> StartedThreads();

} // namespace um

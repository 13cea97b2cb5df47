// A thread of a simulated program (CreateThread) that runs a body while the
// test drives the machine's virtual time: what a test needs when the body
// waits with a time-out. The steps settle the threads, so each is
// deterministic: the body has done all it can before the clock moves on.
#pragma once

#include <windows.h>

#include <sim/clock.h>
#include <sim/processes.h>
#include <sim/threads.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace sim {

class CProgramThread
{
public:
    CProgramThread(Process process, std::function<void()> body)
        : m_process(process), m_body(std::move(body))
    {
        RunInProcess(m_process,
                     [&] { m_thread = CreateThread(nullptr, 0, &Start, this, 0, nullptr); });
    }
    // Waits for the body's end.
    ~CProgramThread()
    {
        RunInProcess(m_process, [&] {
            WaitForSingleObject(m_thread, INFINITE);
            CloseHandle(m_thread);
        });
    }
    CProgramThread(const CProgramThread&) = delete;
    CProgramThread& operator=(const CProgramThread&) = delete;

    // Runs the clock 1 ms at a time until `until` holds (checked with the
    // threads settled) or `limit` has passed. True when `until` held.
    bool AdvanceUntil(const std::function<bool()>& until,
                      std::chrono::milliseconds limit = std::chrono::seconds(1))
    {
        const auto end = Now() + limit;
        SettleThreads();
        while (!until()) {
            if (Now() >= end) {
                return false;
            }
            RunFor(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool RunToEnd(std::chrono::milliseconds limit = std::chrono::seconds(1))
    {
        return AdvanceUntil([this] { return m_done.load(); }, limit);
    }

private:
    static DWORD WINAPI Start(LPVOID self)
    {
        auto* thread = static_cast<CProgramThread*>(self);
        thread->m_body();
        thread->m_done = true;
        return 0;
    }

    Process m_process;
    std::function<void()> m_body;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_done{false};
};

} // namespace sim

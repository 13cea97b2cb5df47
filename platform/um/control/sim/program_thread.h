// A thread of a simulated program that runs a body while the test drives
// the machine's virtual clock: what a test needs when the body waits with a
// time-out (a wait ends only when the clock passes it).
#pragma once

#include <sim/clock.h>
#include <sim/processes.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace sim {

class CProgramThread
{
public:
    CProgramThread(Process process, std::function<void()> body)
        : m_thread([this, process, body = std::move(body)] {
              RunInProcess(process, body);
              m_done = true;
          })
    {
    }
    ~CProgramThread() { m_thread.join(); }
    CProgramThread(const CProgramThread&) = delete;
    CProgramThread& operator=(const CProgramThread&) = delete;

    bool Done() const { return m_done; }

    // Advances the clock 1 ms at a time, giving the thread a moment of host
    // time after each step, until `until` holds or `limit` of clock time
    // has passed. True when `until` held.
    bool AdvanceUntil(const std::function<bool()>& until,
                      std::chrono::milliseconds limit = std::chrono::seconds(1))
    {
        const auto end = Now() + limit;
        while (!until()) {
            if (Now() >= end) {
                return false;
            }
            Advance(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    bool RunToEnd(std::chrono::milliseconds limit = std::chrono::seconds(1))
    {
        return AdvanceUntil([this] { return m_done.load(); }, limit);
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace sim

// The machine's one clock and the kernel's views of it: interrupt time, the
// performance counter (10 MHz), system time and processor stalls.
#include "machine_state.h"

#include <sim/clock.h>
#include <sim/verifier.h>

#include <atomic>
#include <mutex>

namespace km {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::mutex g_modeLock; // serialises mode switches, advances and listener changes
std::atomic<bool> g_virtual{true};
std::atomic<int64_t> g_virtualNs{0};
// On the real clock: clock time = steady-clock time + offset.
std::atomic<int64_t> g_realOffsetNs{0};
std::vector<void (*)()> g_listeners;

int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

void NotifyListeners(std::unique_lock<std::mutex>& lock)
{
    const std::vector<void (*)()> listeners = g_listeners;
    lock.unlock();
    for (auto listener : listeners) {
        listener();
    }
}

} // namespace

int64_t ClockNowNs()
{
    if (g_virtual.load(std::memory_order_relaxed)) {
        return g_virtualNs.load(std::memory_order_relaxed);
    }
    return SteadyNowNs() + g_realOffsetNs.load(std::memory_order_relaxed);
}

bool ClockIsVirtual()
{
    return g_virtual.load(std::memory_order_relaxed);
}

void AdvanceClock(const char* call, int64_t ns)
{
    std::unique_lock<std::mutex> lock(g_modeLock);
    if (!g_virtual.load(std::memory_order_relaxed)) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "the real clock cannot be advanced");
    }
    if (ns < 0) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call, "time cannot go back (%lld ns)",
                             static_cast<long long>(ns));
    }
    g_virtualNs.fetch_add(ns, std::memory_order_relaxed);
    NotifyListeners(lock);
}

SteadyClock::time_point RealTimeAt(int64_t clockNs)
{
    return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::nanoseconds(clockNs - g_realOffsetNs.load(std::memory_order_relaxed))));
}

void AddClockListener(void (*listener)())
{
    std::lock_guard<std::mutex> lock(g_modeLock);
    g_listeners.push_back(listener);
}

void ResetClock()
{
    std::unique_lock<std::mutex> lock(g_modeLock);
    g_virtual.store(true, std::memory_order_relaxed);
    g_virtualNs.store(0, std::memory_order_relaxed);
    NotifyListeners(lock);
}

} // namespace km

namespace sim {

void UseVirtualClock()
{
    std::unique_lock<std::mutex> lock(km::g_modeLock);
    if (!km::g_virtual.load(std::memory_order_relaxed)) {
        km::g_virtualNs.store(km::ClockNowNs(), std::memory_order_relaxed);
        km::g_virtual.store(true, std::memory_order_relaxed);
    }
    km::NotifyListeners(lock);
}

void UseRealClock()
{
    std::unique_lock<std::mutex> lock(km::g_modeLock);
    if (km::g_virtual.load(std::memory_order_relaxed)) {
        km::g_realOffsetNs.store(km::g_virtualNs.load(std::memory_order_relaxed) -
                                     km::SteadyNowNs(),
                                 std::memory_order_relaxed);
        km::g_virtual.store(false, std::memory_order_relaxed);
    }
    km::NotifyListeners(lock);
}

ClockMode CurrentClockMode()
{
    return km::ClockIsVirtual() ? ClockMode::Virtual : ClockMode::Real;
}

void Advance(std::chrono::nanoseconds by)
{
    km::AdvanceClock("sim::Advance", by.count());
}

std::chrono::nanoseconds Now()
{
    return std::chrono::nanoseconds(km::ClockNowNs());
}

} // namespace sim

LARGE_INTEGER NTAPI KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency)
{
    if (PerformanceFrequency != nullptr) {
        PerformanceFrequency->QuadPart = 10000000;
    }
    LARGE_INTEGER counter;
    counter.QuadPart = km::ClockNowNs() / 100;
    return counter;
}

ULONGLONG NTAPI KeQueryInterruptTime(VOID)
{
    return static_cast<ULONGLONG>(km::ClockNowNs() / 100);
}

VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER CurrentTime)
{
    CurrentTime->QuadPart = km::kSystemTimeAtBoot + km::ClockNowNs() / 100;
}

// A stall is a busy wait: on the virtual clock the processor's time passes
// at once, on the real clock it spins.
VOID NTAPI KeStallExecutionProcessor(ULONG MicroSeconds)
{
    const int64_t ns = static_cast<int64_t>(MicroSeconds) * 1000;
    if (km::ClockIsVirtual()) {
        km::AdvanceClock("KeStallExecutionProcessor", ns);
        return;
    }
    const int64_t end = km::ClockNowNs() + ns;
    while (km::ClockNowNs() < end) {
    }
}

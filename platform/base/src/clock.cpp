// The machine's one clock: virtual in tests, following the host's steady
// clock on demand.
#include <base/clock_source.h>

#include "clock_internal.h"

#include <sim/clock.h>
#include <sim/machine.h>
#include <sim/verifier.h>

#include <atomic>
#include <mutex>

namespace base {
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

void SetVirtualClockAtLeast(int64_t ns)
{
    std::unique_lock<std::mutex> lock(g_modeLock);
    if (g_virtualNs.load(std::memory_order_relaxed) < ns) {
        g_virtualNs.store(ns, std::memory_order_relaxed);
    }
    NotifyListeners(lock);
}

// Steps through every deadline up to the target in order: the clock reads
// each deadline while its calls run and the layers settle. No lock is held
// meanwhile, so what runs may itself advance the clock (a stall).
void AdvanceClock(const char* call, int64_t ns)
{
    int64_t target;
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
        target = g_virtualNs.load(std::memory_order_relaxed) + ns;
    }
    while (RunNextDue(target, &SetVirtualClockAtLeast)) {
    }
    SetVirtualClockAtLeast(target);
    SettleAfterAdvance();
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

namespace {

void ResetClock()
{
    ResetScheduler();
    std::unique_lock<std::mutex> lock(g_modeLock);
    g_virtual.store(true, std::memory_order_relaxed);
    g_virtualNs.store(0, std::memory_order_relaxed);
    NotifyListeners(lock);
    ClockModeChanged();
}

const bool g_clockAdded =
    (sim::AddMachinePart({"clock", sim::MachineLayer::Base, &ResetClock, nullptr}), true);

} // namespace

} // namespace base

namespace sim {

void UseVirtualClock()
{
    std::unique_lock<std::mutex> lock(base::g_modeLock);
    if (!base::g_virtual.load(std::memory_order_relaxed)) {
        base::g_virtualNs.store(base::ClockNowNs(), std::memory_order_relaxed);
        base::g_virtual.store(true, std::memory_order_relaxed);
    }
    base::NotifyListeners(lock);
    base::ClockModeChanged();
}

void UseRealClock()
{
    std::unique_lock<std::mutex> lock(base::g_modeLock);
    if (base::g_virtual.load(std::memory_order_relaxed)) {
        base::g_realOffsetNs.store(base::g_virtualNs.load(std::memory_order_relaxed) -
                                       base::SteadyNowNs(),
                                   std::memory_order_relaxed);
        base::g_virtual.store(false, std::memory_order_relaxed);
    }
    base::NotifyListeners(lock);
    base::ClockModeChanged();
}

ClockMode CurrentClockMode()
{
    return base::ClockIsVirtual() ? ClockMode::Virtual : ClockMode::Real;
}

void Advance(std::chrono::nanoseconds by)
{
    base::AdvanceClock("sim::Advance", by.count());
}

std::chrono::nanoseconds Now()
{
    return std::chrono::nanoseconds(base::ClockNowNs());
}

} // namespace sim

// Internal interface between the parts of the simulated machine.
#pragma once

#include <wdm.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace km {

// ---- the clock (clock.cpp)

// 100-ns units between 1601-01-01 and the machine's boot, 2024-01-01 UTC.
constexpr int64_t kSystemTimeAtBoot = 133485408000000000;

int64_t ClockNowNs();
bool ClockIsVirtual();
void AdvanceClock(const char* call, int64_t ns);
// Host steady-clock instant at which the real clock reads `clockNs`.
std::chrono::steady_clock::time_point RealTimeAt(int64_t clockNs);
// Listeners run after every change of the virtual time or of the clock mode.
void AddClockListener(void (*listener)());
void ResetClock();

// ---- threads: IRQL and held spin locks (irql.cpp)

const char* IrqlName(KIRQL irql);
void ResetThisThread();
void CollectThreadProblems(std::vector<std::string>& problems);

// ---- pool (pool.cpp)

void ResetPool();
void CollectPoolProblems(std::vector<std::string>& problems);

// ---- debug output (debug_print.cpp)

void ResetDebugOutput();

} // namespace km

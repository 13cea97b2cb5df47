// The machine's one clock as the layers above base read it.
#pragma once

#include <chrono>
#include <cstdint>

namespace base {

int64_t ClockNowNs();
bool ClockIsVirtual();
// Advances the virtual clock; `call` names the routine, for a violation.
void AdvanceClock(const char* call, int64_t ns);
// Host steady-clock instant at which the real clock reads `clockNs`.
std::chrono::steady_clock::time_point RealTimeAt(int64_t clockNs);
// Listeners run after every change of the virtual time or of the clock mode.
void AddClockListener(void (*listener)());

} // namespace base

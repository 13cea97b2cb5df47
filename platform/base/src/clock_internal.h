// Between the clock and its scheduler inside the base layer.
#pragma once

#include <cstdint>

namespace base {

// Runs the earliest call due by `limitNs`, after `setClock(its deadline)`,
// then the settle hooks. False when none is due.
bool RunNextDue(int64_t limitNs, void (*setClock)(int64_t deadlineNs));
void SettleAfterAdvance();
// After a switch of the clock mode: the real-time thread follows it.
void ClockModeChanged();
void ResetScheduler();

} // namespace base

// The multimedia timer's resolution requests as a test sees them.
#pragma once

#include <vector>

struct _EPROCESS;

namespace sim {

// A simulated process (sim/processes.h).
using Process = _EPROCESS*;

// The periods the process began and has not ended, in the order begun.
std::vector<unsigned> TimerPeriods(Process process);

} // namespace sim

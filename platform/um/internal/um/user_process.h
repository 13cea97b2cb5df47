// The process a user-mode call runs in, for the user-mode layers.
#pragma once

#include <sim/processes.h>

namespace um {

// The calling thread's process; a thread outside any user process stops the
// machine, since user-mode calls run only in one.
sim::Process CurrentUserProcess(const char* call);

} // namespace um

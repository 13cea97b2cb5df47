// The process heaps as a test sees them.
#pragma once

#include <cstddef>

struct _EPROCESS;

namespace sim {

// A simulated process (sim/processes.h).
using Process = _EPROCESS*;

// Blocks of the process's heap not freed yet.
std::size_t OutstandingHeapBlocks(Process process);

// Frees every block of every heap, for a test that checked a leak itself.
void ReleaseHeapBlocks();

} // namespace sim

// Internal interface of the kernel's deferred execution: the DPC processor,
// timers, work items and system threads.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <string>
#include <vector>

namespace km {

// ---- the DPC processor (dpc.cpp)

// Queues without waiting, as a timer's expiry does: the DPC's ticket, or 0
// when it was queued already.
uint64_t QueueDpc(PRKDPC dpc, PVOID argument1, PVOID argument2);
bool OnDpcProcessor();
// A thread that queued DPCs below DISPATCH_LEVEL, or above it and is now
// lowering below it, waits until they have run: on Windows they would run
// on its processor as soon as its IRQL dropped.
void RunOwnDpcsBeforeLowering(KIRQL newIrql);
void WaitForDpcProcessorIdle();
// Stops the machine when memory about to be freed holds a queued DPC, or a
// set timer: the DPC processor or the clock would run into it later.
void CheckNoQueuedDpcIn(const char* call, const void* start, SIZE_T size);
void CheckNoTimerIn(const char* call, const void* start, SIZE_T size);
void ResetDpcs();
void CollectDpcProblems(std::vector<std::string>& problems);

// ---- timers (timer.cpp)

void ResetTimers();
void CollectTimerProblems(std::vector<std::string>& problems);

// ---- work items (work_item.cpp)

void ResetWorkItems();
void CollectWorkItemProblems(std::vector<std::string>& problems);

} // namespace km

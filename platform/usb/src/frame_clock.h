// The bus's frame clock on the machine's scheduler: the end of each 1-ms
// frame is a deadline whose call runs the frame, and the bus's DPC
// completes at DISPATCH_LEVEL the transfers that finished in it.
#pragma once

#include "host_controller.h"

#include <vector>

namespace usb {

// How the physical device object completes a request the bus queued.
void SetRequestCompletion(void (*complete)(void* request, NTSTATUS status));

// Completes requests at DISPATCH_LEVEL on the calling thread.
void DeliverCompletions(const std::vector<Completion>& done);

// The machine clock in whole milliseconds.
ULONG ClockFrame();

// Schedules the frame after the last one run; nothing when already running.
void StartFrameClock();
// No frame runs after it returns; frames already handed to the DPC are
// still completed.
void StopFrameClock();
// Stops the clock, waits for frames in flight, and forgets completions not
// yet delivered, as a reset of the machine does.
void ResetFrameClock();

} // namespace usb

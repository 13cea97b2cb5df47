// The bus's own context: a thread of the machine that runs the 1-ms
// frames at DISPATCH_LEVEL as the machine's clock passes them, and
// completes the transfers that finish in them.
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

void StartBusContext();
void StopBusContext();

} // namespace usb

// Running the calling thread's messages from a test, as its message loop
// would, without waiting.
#pragma once

namespace sim {

// Retrieves, translates and dispatches the calling thread's messages (sent,
// posted, input, WM_PAINT and the WM_TIMER of elapsed timers) until none is
// left; a WM_QUIT stays in the queue for GetMessageW. Gives the number of
// messages dispatched. A window that never validates what it paints would
// loop for ever; after 100000 messages the machine stops with a violation.
int DispatchPendingMessages();

} // namespace sim

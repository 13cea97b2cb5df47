// Thread identifiers inside the layer: CreateThread gives the new thread
// its identifier before it runs, so that both sides see the same one.
#pragma once

#include <windows.h>

namespace um {

DWORD NewThreadId();
// Makes `id` the calling host thread's identifier.
void AdoptThreadId(DWORD id);

} // namespace um

// Internal interface of exceptions raised in kernel code (probe.cpp).
#pragma once

#include <wdm.h>

namespace km {

// Raises `status` to the innermost caller-memory guard of the thread; with
// none, stops the machine as an unhandled kernel-mode exception does.
[[noreturn]] void RaiseStatus(const char* call, NTSTATUS status);

// Lock-free, for the fault handler: whether `address` lies in the user
// range of a live process.
bool InAnyUserRange(ULONG_PTR address);

} // namespace km

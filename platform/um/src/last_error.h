// Turning a system call's status into a Win32 result and the thread's
// last error.
#pragma once

#include <windows.h>

#include <km/user_calls.h>

namespace um {

// TRUE for a success status; otherwise FALSE with the last error set from it.
BOOL Succeeded(km::user::Status status);

} // namespace um

// The key handles of user-mode programs: HKEY values of the calling
// process, each an open key of the machine's registry and the access it
// grants. Values are never reused within a machine run.
#pragma once

#include <windows.h>

#include <base/registry_store.h>

#include <functional>

namespace um {

// Calls `use` with a key of its own on what `handle` names for the calling
// process, and the access the handle grants (all for a predefined key,
// whose key is created when missing): ERROR_INVALID_HANDLE when the process
// holds no such handle, ERROR_KEY_DELETED when the key was deleted.
LSTATUS WithKey(HKEY handle,
                const std::function<LSTATUS(const base::RegistryKey& key, DWORD access)>& use);

// A new handle of the calling process to `key`, granting `samDesired`
// (generic rights and MAXIMUM_ALLOWED mapped to the key rights).
HKEY InsertKeyHandle(base::RegistryKey key, REGSAM samDesired);

bool IsPredefinedKey(HKEY handle);

// ERROR_SUCCESS, or ERROR_ACCESS_DENIED when `access` lacks `needed`.
LSTATUS CheckAccess(DWORD access, DWORD needed);

LSTATUS CloseKeyHandle(HKEY handle);

} // namespace um

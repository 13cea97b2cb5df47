// The in-process servers COM loaded, per apartment: one reference on the
// module for each apartment that used it, held until CoFreeUnusedLibraries
// finds it unused or the apartment ends.
#pragma once

#include "apartments.h"

#include <string>

namespace com {

// The class object from the server module at `modulePath`, loading it for
// the apartment when it is not yet.
HRESULT ServerClassObject(const ApartmentId& apartment, const std::wstring& modulePath,
                          REFCLSID clsid, REFIID iid, void** object);

// Frees each server of the apartment whose DllCanUnloadNow answers S_OK.
void FreeUnusedServers(const ApartmentId& apartment);
// Frees every server of an apartment that ended.
void FreeServersOf(const ApartmentId& apartment);

// A process's exit: its modules are unloaded by the loader.
void ForgetServersOf(sim::Process process);
void ResetServers();

} // namespace com

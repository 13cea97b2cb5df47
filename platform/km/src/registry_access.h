// What the kernel's registry calls share: key handles and injected faults.
#pragma once

#include "handle_table.h"

#include <base/registry_store.h>

#include <sim/registry.h>

namespace km {

// Inserts a handle to an open key with the access it was granted.
HANDLE InsertKeyHandle(base::RegistryKey key, ACCESS_MASK desiredAccess, bool kernelHandle,
                       const char* openedBy);

// The failure injected into this call of `call`, or STATUS_SUCCESS.
NTSTATUS InjectedRegistryFailure(sim::RegistryCall call);

} // namespace km

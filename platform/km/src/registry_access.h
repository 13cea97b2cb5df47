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

// A REG_SZ value in the hardware key (Device Parameters) of a device
// instance, the key created when missing.
void SetDeviceParameter(const std::wstring& instancePath, const wchar_t* name,
                        const std::wstring& text);

} // namespace km

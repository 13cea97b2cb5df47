// The registry as user-mode programs see it. Tests seed and read values
// with sim/registry_store.h (base) by the kernel's names; these are the
// names of the user's keys there.
#pragma once

#include <cstddef>

namespace sim {

// HKEY_CURRENT_USER: the machine has one user, who runs every program.
inline constexpr const wchar_t* kCurrentUserKeyPath =
    L"\\Registry\\User\\S-1-5-21-1000-1000-1000-1001";
// HKEY_CLASSES_ROOT, the machine's classes only.
inline constexpr const wchar_t* kClassesRootKeyPath = L"\\Registry\\Machine\\SOFTWARE\\Classes";

// Key handles user-mode programs hold (HKEY values RegOpenKey and
// RegCreateKey gave, not yet closed with RegCloseKey).
std::size_t OpenUserKeyHandles();

} // namespace sim

// Test view of the object manager. It needs no Windows header, so user-mode
// and kernel tests both use it.
#pragma once

#include <string>
#include <vector>

namespace sim {

// References held on `object`; 0 once it is gone.
long ObjectReferenceCount(const void* object);

// One line per object still alive (device objects and the System process
// aside): its type, references and handles.
std::vector<std::string> LiveObjects();

} // namespace sim

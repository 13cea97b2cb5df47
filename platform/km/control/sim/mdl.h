// Test view of MDLs and the views mapped from them.
#pragma once

#include <wdm.h>

#include <cstddef>
#include <vector>

namespace sim {

struct UserView
{
    void* address; // what MmMapLockedPagesSpecifyCache returned
    PMDL mdl;
    PEPROCESS process;
    std::size_t bytes; // whole pages
};

// The next `count` UserMode mappings fail (and so raise), as when the
// process's address space is exhausted.
void FailNextUserMappings(int count);

std::size_t LiveMdlCount();
std::vector<UserView> UserViews();

// Forgets the report of views torn down at process exit, for a test that
// checked the report itself.
void ForgetExitedViews();

} // namespace sim

// Internal interface of the MDL and view bookkeeping (mdl.cpp).
#pragma once

#include <wdm.h>

#include <string>
#include <vector>

namespace km {

// True when a user view of the pages of [address, address + size) exists.
bool HasUserViewsOf(const void* address, SIZE_T size);
// Unmaps what the kernel left mapped into an exiting process; one problem
// line per view, kept until the test ends.
void TearDownViewsOf(PEPROCESS process);
// Whether `address` lies in a user view of the current process, and if so
// whether the view may be written.
bool IsMappedUserPage(const void* address, bool* writable);

void ResetMdls();
void CollectMdlProblems(std::vector<std::string>& problems);

} // namespace km

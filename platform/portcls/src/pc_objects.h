// The layer's own bookkeeping of kernel-mode COM objects: every CUnknown is
// counted from construction to destruction, so that a test that ends with
// one alive fails.
#pragma once

#include <stdunk.h>

#include <string>
#include <vector>

namespace pc {

// Gives a live object a name for the end-of-test report ("WavePci port").
void NameObject(const CUnknown* object, const char* name);

size_t LiveObjectCount();
void CollectObjectProblems(std::vector<std::string>& problems);
void ForgetObjects();

} // namespace pc

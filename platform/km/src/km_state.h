// Internal interface between the parts of the kernel layer.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <string>
#include <vector>

namespace km {

// 100-ns units between 1601-01-01 and the machine's boot, 2024-01-01 UTC.
constexpr int64_t kSystemTimeAtBoot = 133485408000000000;

// ---- threads: IRQL and held spin locks (irql.cpp)

const char* IrqlName(KIRQL irql);
void ResetThisThread();
void CollectThreadProblems(std::vector<std::string>& problems);

// ---- pool (pool.cpp)

void ResetPool();
void CollectPoolProblems(std::vector<std::string>& problems);

} // namespace km

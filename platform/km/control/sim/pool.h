// Test view of the simulated pool: what is allocated, statistics per tag, the
// leak report, and fault injection to reach allocation-failure paths.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct PoolAllocation
{
    const void* address;
    SIZE_T size;
    ULONG tag;
    POOL_TYPE poolType;
    uint64_t serial; // 1 for the first allocation after a machine reset
};

struct PoolTagStats
{
    ULONG tag;
    uint64_t allocations;
    uint64_t frees;
    uint64_t failures; // injected and real
    SIZE_T outstandingCount;
    SIZE_T outstandingBytes;
    SIZE_T peakBytes;
};

// The tag value whose bytes in memory read `text`, as a pool dump shows it:
// PoolTag("Qov5") equals the literal '5voQ'.
constexpr ULONG PoolTag(const char (&text)[5])
{
    return static_cast<ULONG>(static_cast<unsigned char>(text[0])) |
           static_cast<ULONG>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<unsigned char>(text[3])) << 24;
}

// The tag's four characters as a pool dump shows them, unprintable bytes as '.'.
std::string PoolTagText(ULONG tag);

std::vector<PoolAllocation> OutstandingAllocations();
std::optional<PoolAllocation> FindAllocation(const void* address);
PoolTagStats PoolStatsFor(ULONG tag);
std::vector<PoolTagStats> PoolStats();

// One line per outstanding allocation (tag, size, address, pool type,
// serial); empty when nothing is outstanding.
std::string LeakReport();

// Frees and forgets every outstanding allocation, for a test that leaked on
// purpose and has checked the leak itself.
void ReleaseOutstandingAllocations();

// Fault injection. Failed allocations return NULL as a pool without memory
// would, and count as failures of their tag.
void FailNthAllocation(uint64_t n);     // the n-th allocation from now fails; 1 = the next
void FailAllocationsWithTag(ULONG tag); // every allocation with this tag fails
void ClearPoolFaults();
uint64_t PoolAllocationAttempts(); // since the machine reset, failed ones included
uint64_t InjectedPoolFailures();   // since the machine reset

} // namespace sim

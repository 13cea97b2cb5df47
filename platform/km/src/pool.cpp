// The pool: every block is tracked with its tag, size and type, new blocks
// are filled with a pattern, freed blocks rest in a quarantine so double
// frees and late writes are caught, and faults can be injected.
#include "deferred_state.h"
#include "km_state.h"
#include "mdl_state.h"
#include "pool_blocks.h"
#include "thread_state.h"

#include <sim/pool.h>
#include <sim/verifier.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define Q57_POOL_UNDER_ASAN 1
#else
#define Q57_POOL_UNDER_ASAN 0
#endif

namespace {

// Fresh blocks hold this pattern, so code that assumes zeroed memory fails.
constexpr unsigned char kFreshFill = 0xCD;
constexpr unsigned char kFreedFill = 0xDD;
constexpr unsigned char kGuardFill = 0xFD;
// Under ASan the sanitizer's own red zones and quarantine poisoning catch
// overruns and late accesses at the faulting instruction.
constexpr SIZE_T kGuardBytes = Q57_POOL_UNDER_ASAN ? 0 : 16;
constexpr SIZE_T kQuarantineBlocks = 4096;
constexpr SIZE_T kQuarantineBytes = 64u << 20;

// What a pool without a tag records, read as "None" in a pool dump.
constexpr ULONG kNoTag = sim::PoolTag("None");

struct Block
{
    void* address;
    SIZE_T size;
    ULONG tag;
    POOL_TYPE type;
    uint64_t serial;
    // Blocks of a page or more have pages of their own, a shared mapping
    // that a user-mode view can alias; 0 for heap blocks.
    SIZE_T mappedBytes;
};

SIZE_T WholePages(SIZE_T bytes)
{
    return (bytes + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
}

struct Pool
{
    std::mutex lock;
    std::unordered_map<const void*, Block> live;
    std::unordered_map<const void*, Block> quarantined;
    std::deque<const void*> quarantineOrder;
    SIZE_T quarantineBytes = 0;
    std::map<ULONG, sim::PoolTagStats> stats;
    uint64_t attempts = 0;
    uint64_t serial = 0;
    uint64_t failAtAttempt = 0; // 0: none
    std::set<ULONG> failingTags;
    uint64_t injectedFailures = 0;
};

Pool& ThePool()
{
    static Pool pool;
    return pool;
}

bool IsKnownPoolType(POOL_TYPE type)
{
    switch (type) {
    case NonPagedPool:
    case PagedPool:
    case NonPagedPoolCacheAligned:
    case PagedPoolCacheAligned:
    case NonPagedPoolNx:
    case NonPagedPoolNxCacheAligned: return true;
    default: return false;
    }
}

bool IsPaged(POOL_TYPE type)
{
    return type == PagedPool || type == PagedPoolCacheAligned;
}

bool IsCacheAligned(POOL_TYPE type)
{
    return type == NonPagedPoolCacheAligned || type == PagedPoolCacheAligned ||
           type == NonPagedPoolNxCacheAligned;
}

const char* PoolTypeName(POOL_TYPE type)
{
    switch (type) {
    case NonPagedPool: return "NonPagedPool";
    case PagedPool: return "PagedPool";
    case NonPagedPoolCacheAligned: return "NonPagedPoolCacheAligned";
    case PagedPoolCacheAligned: return "PagedPoolCacheAligned";
    case NonPagedPoolNx: return "NonPagedPoolNx";
    case NonPagedPoolNxCacheAligned: return "NonPagedPoolNxCacheAligned";
    default: return "an unknown pool type";
    }
}

sim::PoolTagStats& StatsFor(Pool& pool, ULONG tag)
{
    sim::PoolTagStats& stats = pool.stats[tag];
    stats.tag = tag;
    return stats;
}

bool GuardIntact(const Block& block)
{
    const auto* guard = static_cast<const unsigned char*>(block.address) + block.size;
    for (SIZE_T i = 0; i < kGuardBytes; ++i) {
        if (guard[i] != kGuardFill) {
            return false;
        }
    }
    return true;
}

// Offset of the first byte written after the free, or -1.
long FirstWriteAfterFree(const Block& block)
{
    if (Q57_POOL_UNDER_ASAN) {
        return -1;
    }
    const auto* bytes = static_cast<const unsigned char*>(block.address);
    for (SIZE_T i = 0; i < block.size; ++i) {
        if (bytes[i] != kFreedFill) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void ReleaseToHost(const Block& block)
{
#if Q57_POOL_UNDER_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block.address,
                                block.mappedBytes != 0 ? block.mappedBytes : block.size);
#endif
    if (block.mappedBytes != 0) {
        munmap(block.address, block.mappedBytes);
    } else {
        std::free(block.address);
    }
}

// Pages of its own for a block of a page or more, shared so that a second
// mapping of them (a user-mode view) sees the same memory.
void* MapPages(SIZE_T bytes)
{
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return address == MAP_FAILED ? nullptr : address;
}

void EvictOldestQuarantined(const char* call, Pool& pool)
{
    const void* address = pool.quarantineOrder.front();
    pool.quarantineOrder.pop_front();
    const Block block = pool.quarantined.at(address);
    pool.quarantined.erase(address);
    pool.quarantineBytes -= block.size;
    const long offset = FirstWriteAfterFree(block);
    if (offset >= 0) {
        sim::ReportViolation(
            sim::Rule::PoolWriteAfterFree, call,
            "block %p ('%s', %zu bytes, allocation #%llu) was written at offset %ld after it "
            "was freed",
            block.address, sim::PoolTagText(block.tag).c_str(), block.size,
            static_cast<unsigned long long>(block.serial), offset);
    }
    ReleaseToHost(block);
}

void Quarantine(const char* call, Pool& pool, const Block& block)
{
    std::memset(block.address, kFreedFill, block.size);
#if Q57_POOL_UNDER_ASAN
    ASAN_POISON_MEMORY_REGION(block.address, block.size);
#endif
    pool.quarantined.emplace(block.address, block);
    pool.quarantineOrder.push_back(block.address);
    pool.quarantineBytes += block.size;
    while (pool.quarantineOrder.size() > kQuarantineBlocks ||
           pool.quarantineBytes > kQuarantineBytes) {
        EvictOldestQuarantined(call, pool);
    }
}

bool InjectFailure(Pool& pool, ULONG tag)
{
    if (pool.failAtAttempt != 0 && pool.attempts == pool.failAtAttempt) {
        pool.failAtAttempt = 0;
        return true;
    }
    return pool.failingTags.count(tag) != 0;
}

PVOID Allocate(const char* call, POOL_TYPE type, SIZE_T size, ULONG tag)
{
    const KIRQL irql = km::ThisThread().irql;
    if (!IsKnownPoolType(type)) {
        sim::ReportViolation(sim::Rule::PoolBadType, call, "pool type %d is not for drivers",
                             static_cast<int>(type));
    }
    if (size == 0) {
        sim::ReportViolation(sim::Rule::PoolZeroSize, call, "zero bytes requested (tag '%s')",
                             sim::PoolTagText(tag).c_str());
    }
    if (tag == 0) {
        sim::ReportViolation(sim::Rule::PoolZeroTag, call, "tag 0 (%zu bytes)", size);
    }
    if (irql > DISPATCH_LEVEL) {
        sim::ReportViolation(sim::Rule::PoolAboveDispatchLevel, call,
                             "allocation of %zu bytes ('%s') at %s", size,
                             sim::PoolTagText(tag).c_str(), km::IrqlName(irql));
    }
    if (IsPaged(type) && irql > APC_LEVEL) {
        sim::ReportViolation(sim::Rule::PoolPagedAboveApcLevel, call,
                             "%s allocation of %zu bytes ('%s') at %s", PoolTypeName(type), size,
                             sim::PoolTagText(tag).c_str(), km::IrqlName(irql));
    }

    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    ++pool.attempts;
    sim::PoolTagStats& stats = StatsFor(pool, tag);
    if (InjectFailure(pool, tag)) {
        ++pool.injectedFailures;
        ++stats.failures;
        return nullptr;
    }
    // As on Windows: whole pages from a page up, 16-byte aligned below.
    const SIZE_T mappedBytes = size >= PAGE_SIZE ? WholePages(size + kGuardBytes) : 0;
    void* address = nullptr;
    if (mappedBytes != 0) {
        address = MapPages(mappedBytes);
    } else if (posix_memalign(&address, IsCacheAligned(type) ? 64 : 16, size + kGuardBytes) != 0) {
        address = nullptr;
    }
    if (address == nullptr) {
        ++stats.failures;
        return nullptr;
    }
    std::memset(address, kFreshFill, size);
    std::memset(static_cast<unsigned char*>(address) + size, kGuardFill, kGuardBytes);
#if Q57_POOL_UNDER_ASAN
    if (mappedBytes != 0) {
        ASAN_POISON_MEMORY_REGION(static_cast<unsigned char*>(address) + size, mappedBytes - size);
    }
#endif
    pool.live.emplace(address, Block{address, size, tag, type, ++pool.serial, mappedBytes});
    ++stats.allocations;
    ++stats.outstandingCount;
    stats.outstandingBytes += size;
    stats.peakBytes = std::max(stats.peakBytes, stats.outstandingBytes);
    return address;
}

// Tag 0 frees without checking the tag, as ExFreePool does.
void Free(const char* call, PVOID address, ULONG tag)
{
    const KIRQL irql = km::ThisThread().irql;
    if (irql > DISPATCH_LEVEL) {
        sim::ReportViolation(sim::Rule::PoolAboveDispatchLevel, call, "free of %p at %s", address,
                             km::IrqlName(irql));
    }
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    auto found = pool.live.find(address);
    if (found == pool.live.end()) {
        auto freed = pool.quarantined.find(address);
        if (freed != pool.quarantined.end()) {
            const Block& block = freed->second;
            sim::ReportViolation(sim::Rule::PoolDoubleFree, call,
                                 "block %p ('%s', %zu bytes, allocation #%llu) was already freed",
                                 address, sim::PoolTagText(block.tag).c_str(), block.size,
                                 static_cast<unsigned long long>(block.serial));
        }
        sim::ReportViolation(sim::Rule::PoolFreeUnknownAddress, call,
                             "%p is not the address of a pool block", address);
    }
    const Block block = found->second;
    if (block.mappedBytes != 0 && km::HasUserViewsOf(block.address, block.size)) {
        sim::ReportViolation(sim::Rule::PoolFreedWhileMapped, call,
                             "block %p ('%s', %zu bytes) is still mapped into a user process",
                             address, sim::PoolTagText(block.tag).c_str(), block.size);
    }
    if (tag != 0 && tag != block.tag) {
        sim::ReportViolation(sim::Rule::PoolFreeWrongTag, call,
                             "block %p (%zu bytes) has tag '%s', freed with tag '%s'", address,
                             block.size, sim::PoolTagText(block.tag).c_str(),
                             sim::PoolTagText(tag).c_str());
    }
    if (IsPaged(block.type) && irql > APC_LEVEL) {
        sim::ReportViolation(sim::Rule::PoolPagedAboveApcLevel, call,
                             "free of %s block %p ('%s') at %s", PoolTypeName(block.type), address,
                             sim::PoolTagText(block.tag).c_str(), km::IrqlName(irql));
    }
    if (!GuardIntact(block)) {
        sim::ReportViolation(
            sim::Rule::PoolOverrun, call,
            "block %p ('%s', %zu bytes, allocation #%llu) was written past its end", address,
            sim::PoolTagText(block.tag).c_str(), block.size,
            static_cast<unsigned long long>(block.serial));
    }
    km::CheckNoTimerIn(call, block.address, block.size);
    km::CheckNoQueuedDpcIn(call, block.address, block.size);
    pool.live.erase(found);
    sim::PoolTagStats& stats = StatsFor(pool, block.tag);
    ++stats.frees;
    --stats.outstandingCount;
    stats.outstandingBytes -= block.size;
    Quarantine(call, pool, block);
}

sim::PoolAllocation ToAllocation(const Block& block)
{
    return sim::PoolAllocation{block.address, block.size, block.tag, block.type, block.serial};
}

std::vector<sim::PoolAllocation> OutstandingLocked(Pool& pool)
{
    std::vector<sim::PoolAllocation> result;
    for (const auto& entry : pool.live) {
        result.push_back(ToAllocation(entry.second));
    }
    std::sort(result.begin(), result.end(),
              [](const sim::PoolAllocation& a, const sim::PoolAllocation& b) {
                  return a.serial < b.serial;
              });
    return result;
}

void ReleaseLiveLocked(Pool& pool)
{
    for (const auto& entry : pool.live) {
        ReleaseToHost(entry.second);
    }
    pool.live.clear();
    for (auto& entry : pool.stats) {
        entry.second.outstandingCount = 0;
        entry.second.outstandingBytes = 0;
    }
}

} // namespace

namespace km {

bool FindPoolBlock(const void* address, PoolBlock* block)
{
    const auto* byte = static_cast<const unsigned char*>(address);
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    for (const auto& [start, entry] : pool.live) {
        const auto* first = static_cast<const unsigned char*>(start);
        if (byte >= first && byte < first + entry.size) {
            *block = PoolBlock{entry.address, entry.size, IsPaged(entry.type), entry.mappedBytes};
            return true;
        }
    }
    return false;
}

void ResetPool()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    ReleaseLiveLocked(pool);
    for (const auto& entry : pool.quarantined) {
        ReleaseToHost(entry.second);
    }
    pool.quarantined.clear();
    pool.quarantineOrder.clear();
    pool.quarantineBytes = 0;
    pool.stats.clear();
    pool.attempts = 0;
    pool.serial = 0;
    pool.failAtAttempt = 0;
    pool.failingTags.clear();
    pool.injectedFailures = 0;
}

void CollectPoolProblems(std::vector<std::string>& problems)
{
    const std::string leaks = sim::LeakReport();
    if (!leaks.empty()) {
        problems.push_back(leaks);
    }
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    for (const void* address : pool.quarantineOrder) {
        const Block& block = pool.quarantined.at(address);
        const long offset = FirstWriteAfterFree(block);
        if (offset >= 0) {
            char line[200];
            std::snprintf(
                line, sizeof line,
                "freed block %p ('%s', %zu bytes, allocation #%llu) was written at offset %ld",
                block.address, sim::PoolTagText(block.tag).c_str(), block.size,
                static_cast<unsigned long long>(block.serial), offset);
            problems.push_back(line);
        }
    }
}

} // namespace km

namespace sim {

std::string PoolTagText(ULONG tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c <= 0x7E) ? c : '.';
    }
    return text;
}

std::vector<PoolAllocation> OutstandingAllocations()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    return OutstandingLocked(pool);
}

std::optional<PoolAllocation> FindAllocation(const void* address)
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    auto found = pool.live.find(address);
    if (found == pool.live.end()) {
        return std::nullopt;
    }
    return ToAllocation(found->second);
}

PoolTagStats PoolStatsFor(ULONG tag)
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    auto found = pool.stats.find(tag);
    return found != pool.stats.end() ? found->second : PoolTagStats{tag, 0, 0, 0, 0, 0, 0};
}

std::vector<PoolTagStats> PoolStats()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    std::vector<PoolTagStats> result;
    for (const auto& entry : pool.stats) {
        result.push_back(entry.second);
    }
    return result;
}

std::string LeakReport()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    const std::vector<PoolAllocation> outstanding = OutstandingLocked(pool);
    if (outstanding.empty()) {
        return {};
    }
    SIZE_T bytes = 0;
    for (const PoolAllocation& allocation : outstanding) {
        bytes += allocation.size;
    }
    char line[200];
    std::snprintf(line, sizeof line, "%zu pool allocation(s) outstanding, %zu bytes:\n",
                  outstanding.size(), bytes);
    std::string report = line;
    for (const PoolAllocation& allocation : outstanding) {
        std::snprintf(line, sizeof line, "  tag '%s' size %zu address %p (%s, allocation #%llu)\n",
                      PoolTagText(allocation.tag).c_str(), allocation.size, allocation.address,
                      PoolTypeName(allocation.poolType),
                      static_cast<unsigned long long>(allocation.serial));
        report += line;
    }
    return report;
}

void ReleaseOutstandingAllocations()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    ReleaseLiveLocked(pool);
}

void FailNthAllocation(uint64_t n)
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    pool.failAtAttempt = n == 0 ? 0 : pool.attempts + n;
}

void FailAllocationsWithTag(ULONG tag)
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    pool.failingTags.insert(tag);
}

void ClearPoolFaults()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    pool.failAtAttempt = 0;
    pool.failingTags.clear();
}

uint64_t PoolAllocationAttempts()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    return pool.attempts;
}

uint64_t InjectedPoolFailures()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.lock);
    return pool.injectedFailures;
}

} // namespace sim

PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    return Allocate("ExAllocatePoolWithTag", PoolType, NumberOfBytes, Tag);
}

PVOID NTAPI ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes)
{
    return Allocate("ExAllocatePool", PoolType, NumberOfBytes, kNoTag);
}

VOID NTAPI ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    Free("ExFreePoolWithTag", P, Tag);
}

VOID NTAPI ExFreePool(PVOID P)
{
    Free("ExFreePool", P, 0);
}

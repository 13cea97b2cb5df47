/*
 * Exercises a simulated kernel pool through the ordinary WDK allocation calls, then compares what
 * the simulator recorded with what was asked for. Blocks, per-tag statistics and armed faults live
 * in one shared machine state. The tests assert exact totals, so they hold only if each one starts
 * with no blocks outstanding and counters at zero. A fault has to be armed before the allocation
 * it should hit, and each test gives back the blocks it was granted or lets the simulator release
 * them.
 */
#include <wdm.h>

#include <sim/machine.h>
#include <sim/pool.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "case_name.h"

#include <cstdint>

namespace {

using testing::HasSubstr;

constexpr ULONG kTagA = sim::PoolTag("QtsA");
constexpr ULONG kTagB = sim::PoolTag("QtsB");

TEST(PoolTag, ReadsAsTheBytesInMemory)
{
    // The first character sits in the lowest byte: 'N' is 0x4E and 'e' is 0x65, so the number
    // reads backwards while little-endian memory reads "None".
    EXPECT_EQ(sim::PoolTag("None"), 0x656E6F4Eu);
    EXPECT_EQ(sim::PoolTagText(sim::PoolTag("Qov5")), "Qov5");
    // From the low end the bytes are 0x51 'Q', 0x78 'x' and two zeros, and a byte that cannot be
    // printed becomes a dot.
    EXPECT_EQ(sim::PoolTagText(0x00007851u), "Qx..");
}

TEST(Pool, FreshBlocksAreNotZeroed)
{
    auto* bytes = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, 64, kTagA));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 64; ++i) {
        // Every byte has to be non-zero, so driver code that forgets to initialise a block cannot
        // pass by luck. EXPECT rather than ASSERT lists all offending offsets in one run.
        EXPECT_NE(bytes[i], 0) << "byte " << i;
    }
    ExFreePoolWithTag(bytes, kTagA);
}

struct AlignmentCase
{
    const char* name;
    POOL_TYPE type;
    SIZE_T size;
    uintptr_t alignment;
};

Q57_PRINT_CASE_AS_NAME(AlignmentCase)

class PoolAlignment : public testing::TestWithParam<AlignmentCase>
{
};

TEST_P(PoolAlignment, FollowsTheWindowsPool)
{
    const AlignmentCase& c = GetParam();
    void* block = ExAllocatePoolWithTag(c.type, c.size, kTagA);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
    ExFreePoolWithTag(block, kTagA);
}

// Blocks below a page are held to 16 bytes, or 64 for the cache-aligned type, while blocks of a
// page or more must start on a page boundary. The last size is deliberately no multiple of a page.
// The check is a remainder, so a block aligned more strictly than required also passes.
INSTANTIATE_TEST_SUITE_P(
    Pool, PoolAlignment,
    testing::Values(AlignmentCase{"OneByteNonPaged", NonPagedPool, 1, 16},
                    AlignmentCase{"SmallPaged", PagedPool, 24, 16},
                    AlignmentCase{"CacheAligned", NonPagedPoolCacheAligned, 24, 64},
                    AlignmentCase{"OnePageNx", NonPagedPoolNx, PAGE_SIZE, PAGE_SIZE},
                    AlignmentCase{"SeveralPagesPaged", PagedPool, 3 * PAGE_SIZE + 5, PAGE_SIZE}),
    sim::CaseName());

TEST(Pool, RecordsEveryBlockWithTagSizeAndType)
{
    void* paged = ExAllocatePoolWithTag(PagedPool, 40, kTagA);
    void* untagged = ExAllocatePool(NonPagedPool, 8);
    ASSERT_NE(paged, nullptr);
    ASSERT_NE(untagged, nullptr);

    const auto found = sim::FindAllocation(paged);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size, 40u);
    EXPECT_EQ(found->tag, kTagA);
    EXPECT_EQ(found->poolType, PagedPool);
    // ExAllocatePool takes no tag, so its blocks are recorded under "None" instead of being left
    // out of the bookkeeping.
    EXPECT_EQ(sim::FindAllocation(untagged)->tag, sim::PoolTag("None"));
    EXPECT_EQ(sim::OutstandingAllocations().size(), 2u);

    ExFreePoolWithTag(paged, kTagA);
    ExFreePool(untagged); // no tag to check, as on Windows
    // The freed pointer serves only as a lookup key here and is not dereferenced.
    EXPECT_FALSE(sim::FindAllocation(paged).has_value());
    EXPECT_TRUE(sim::OutstandingAllocations().empty());
}

TEST(Pool, FreeWithTagZeroSkipsTheTagCheck)
{
    void* block = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    // The block belongs to kTagA, yet a tag of zero frees it without a comparison.
    ExFreePoolWithTag(block, 0);
    EXPECT_TRUE(sim::OutstandingAllocations().empty());
}

TEST(Pool, CountsPerTag)
{
    void* a1 = ExAllocatePoolWithTag(NonPagedPool, 100, kTagA);
    void* a2 = ExAllocatePoolWithTag(NonPagedPool, 50, kTagA);
    void* b = ExAllocatePoolWithTag(NonPagedPool, 7, kTagB);
    ExFreePoolWithTag(a1, kTagA);

    // The peak is 100 + 50 = 150 bytes and does not fall when a1 is freed. What remains
    // outstanding is a2 alone, one block of 50 bytes.
    const sim::PoolTagStats a = sim::PoolStatsFor(kTagA);
    EXPECT_EQ(a.allocations, 2u);
    EXPECT_EQ(a.frees, 1u);
    EXPECT_EQ(a.outstandingCount, 1u);
    EXPECT_EQ(a.outstandingBytes, 50u);
    EXPECT_EQ(a.peakBytes, 150u);
    EXPECT_EQ(sim::PoolStatsFor(kTagB).outstandingBytes, 7u);
    EXPECT_EQ(sim::PoolStatsFor(sim::PoolTag("Qnon")).allocations, 0u);
    // Asking for the statistics of an unused tag just above must not create an entry, so only the
    // two tags that allocated are listed.
    EXPECT_EQ(sim::PoolStats().size(), 2u);

    ExFreePoolWithTag(a2, kTagA);
    ExFreePoolWithTag(b, kTagB);
}

TEST(Pool, LeakReportNamesTagSizeAndAddress)
{
    EXPECT_EQ(sim::LeakReport(), "");
    void* kept = ExAllocatePoolWithTag(NonPagedPool, 24, kTagA);
    void* freed = ExAllocatePoolWithTag(NonPagedPool, 16, kTagB);
    ExFreePoolWithTag(freed, kTagB);

    const std::string report = sim::LeakReport();
    char address[32];
    // Formatting with %p gives the address the same spelling as the report, which the substring
    // match below depends on.
    std::snprintf(address, sizeof address, "%p", kept);
    EXPECT_THAT(report, HasSubstr("1 pool allocation(s) outstanding, 24 bytes"));
    EXPECT_THAT(report, HasSubstr("tag 'QtsA' size 24 address " + std::string(address)));
    EXPECT_THAT(report, testing::Not(HasSubstr("QtsB")));
    // The leak report is also one of the machine's problems, with exactly the same text.
    EXPECT_THAT(sim::MachineProblems(), testing::Contains(report));

    // This releases the kept block on the test's behalf, so the pointer must not be freed again
    // afterwards.
    sim::ReleaseOutstandingAllocations();
    EXPECT_EQ(sim::LeakReport(), "");
    EXPECT_TRUE(sim::MachineProblems().empty());
}

TEST(PoolFaults, FailTheNthAllocationOnce)
{
    // The fault is used up by the one attempt it hits: the second allocation fails and the third
    // succeeds again.
    sim::FailNthAllocation(2);
    void* first = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    void* second = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    void* third = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(sim::InjectedPoolFailures(), 1u);
    // Attempts include the failed one, so 3 attempts are 2 allocations plus 1 failure.
    EXPECT_EQ(sim::PoolAllocationAttempts(), 3u);
    EXPECT_EQ(sim::PoolStatsFor(kTagA).failures, 1u);
    EXPECT_EQ(sim::PoolStatsFor(kTagA).allocations, 2u);
    ExFreePoolWithTag(first, kTagA);
    ExFreePoolWithTag(third, kTagA);
}

TEST(PoolFaults, CountFromTheMomentTheyAreSet)
{
    void* before = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    // The allocation made before this call does not count, so 1 means the very next attempt.
    sim::FailNthAllocation(1);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, kTagA), nullptr);
    ExFreePoolWithTag(before, kTagA);
}

TEST(PoolFaults, FailEveryAllocationOfATagUntilCleared)
{
    // A tag fault stays armed after it fires and ignores the pool type, while allocations under
    // other tags go through.
    sim::FailAllocationsWithTag(kTagB);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, kTagB), nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 8, kTagB), nullptr);
    void* other = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    EXPECT_NE(other, nullptr);
    sim::ClearPoolFaults();
    void* again = ExAllocatePoolWithTag(NonPagedPool, 8, kTagB);
    EXPECT_NE(again, nullptr);
    // Clearing the faults leaves the statistics alone: both earlier failures are still counted.
    EXPECT_EQ(sim::PoolStatsFor(kTagB).failures, 2u);
    ExFreePoolWithTag(other, kTagA);
    ExFreePoolWithTag(again, kTagB);
}

TEST(PoolFaults, SweepReachesEveryAllocationOfAPath)
{
    // A routine with three allocations that cleans up on any failure.
    auto createThree = []() -> NTSTATUS {
        // The null start values matter, because cleanup walks all three slots. If the second
        // allocation fails, slot 0 holds a block, slot 1 is null from the failure and slot 2 is
        // null from here, so exactly one block is freed.
        void* blocks[3] = {};
        for (void*& block : blocks) {
            block = ExAllocatePoolWithTag(NonPagedPool, 32, kTagA);
            if (block == nullptr) {
                for (void* taken : blocks) {
                    if (taken != nullptr) {
                        ExFreePoolWithTag(taken, kTagA);
                    }
                }
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
        for (void* block : blocks) {
            ExFreePoolWithTag(block, kTagA);
        }
        return STATUS_SUCCESS;
    };
    // Each round makes a different allocation of the path fail, and the leak report then shows
    // whether the cleanup for that position gave everything back.
    for (uint64_t n = 1; n <= 3; ++n) {
        sim::FailNthAllocation(n);
        EXPECT_EQ(createThree(), STATUS_INSUFFICIENT_RESOURCES) << "failing allocation " << n;
        EXPECT_EQ(sim::LeakReport(), "");
    }
    // The path makes only three attempts, so a fault on the fourth never fires and the routine
    // succeeds, which marks the end of the sweep. The fault is still armed afterwards and would
    // hit the next allocation if it were not cleared.
    sim::FailNthAllocation(4);
    EXPECT_EQ(createThree(), STATUS_SUCCESS);
    sim::ClearPoolFaults();
}

TEST(Pool, ResetDropsFaultsAndStatistics)
{
    sim::FailAllocationsWithTag(kTagA);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, kTagA), nullptr);
    // A reset drops the armed tag fault together with the counters. The same tag can allocate
    // again below, and the serial numbers restart at 1.
    sim::ResetMachine();
    EXPECT_EQ(sim::PoolAllocationAttempts(), 0u);
    EXPECT_EQ(sim::PoolStatsFor(kTagA).failures, 0u);
    void* block = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(sim::FindAllocation(block)->serial, 1u);
    ExFreePoolWithTag(block, kTagA);
}

TEST(Pool, AllocatesAtDispatchLevelFromNonPagedPool)
{
    KIRQL old;
    // Non-paged pool may be used at DISPATCH_LEVEL, paged pool may not. The old level is saved so
    // that the test leaves the processor as it found it.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, 8, kTagA);
    EXPECT_NE(block, nullptr);
    ExFreePoolWithTag(block, kTagA);
    KeLowerIrql(old);
}

} // namespace

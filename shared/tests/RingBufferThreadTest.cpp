// One producer and one consumer thread on a small ring: every element of a
// long counted sequence must arrive exactly once and in order. Run under
// ThreadSanitizer in CI as well.
#include "shared/RingBuffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSlots = 64;
constexpr uint32_t kElements = 2000000;

// Chunk sizes that do not divide the ring, so runs keep landing on the wrap.
uint32_t ChunkFor(uint32_t step)
{
    static const uint32_t kChunks[] = {1, 7, 13, 64, 3, 29, 50};
    return kChunks[step % (sizeof(kChunks) / sizeof(kChunks[0]))];
}

void ProduceWithRegions(CRingBuffer* ring)
{
    uint32_t next = 0;
    for (uint32_t step = 0; next < kElements; ++step) {
        uint32_t want = ChunkFor(step);
        if (want > kElements - next) {
            want = kElements - next;
        }
        const CRingRegions regions = CRingBuffer::GetWriteRegions(ring, want);
        auto* first = reinterpret_cast<uint32_t*>(regions.first);
        for (uint32_t i = 0; i < regions.firstCount; ++i) {
            first[i] = next++;
        }
        auto* second = reinterpret_cast<uint32_t*>(regions.second);
        for (uint32_t i = 0; i < regions.secondCount; ++i) {
            second[i] = next++;
        }
        CRingBuffer::AdvanceWrite(ring, regions.total);
        if (regions.total == 0) {
            std::this_thread::yield();
        }
    }
}

void ProduceWithWrite(CRingBuffer* ring)
{
    uint32_t chunk[64];
    uint32_t next = 0;
    for (uint32_t step = 0; next < kElements;) {
        uint32_t want = ChunkFor(step);
        if (want > kElements - next) {
            want = kElements - next;
        }
        for (uint32_t i = 0; i < want; ++i) {
            chunk[i] = next + i;
        }
        const uint32_t n = CRingBuffer::Write(ring, chunk, want);
        next += n;
        if (n == want) {
            ++step;
        } else {
            std::this_thread::yield();
        }
    }
}

// Returns the number of elements that arrived out of sequence.
uint32_t ConsumeWithRegions(CRingBuffer* ring)
{
    uint32_t expected = 0;
    uint32_t faults = 0;
    for (uint32_t step = 3; expected < kElements; ++step) {
        const CRingRegions regions = CRingBuffer::GetReadRegions(ring, ChunkFor(step));
        const auto* first = reinterpret_cast<const uint32_t*>(regions.first);
        for (uint32_t i = 0; i < regions.firstCount; ++i) {
            faults += first[i] != expected++;
        }
        const auto* second = reinterpret_cast<const uint32_t*>(regions.second);
        for (uint32_t i = 0; i < regions.secondCount; ++i) {
            faults += second[i] != expected++;
        }
        CRingBuffer::AdvanceRead(ring, regions.total);
        if (regions.total == 0) {
            std::this_thread::yield();
        }
    }
    return faults;
}

uint32_t ConsumeWithRead(CRingBuffer* ring)
{
    uint32_t chunk[64];
    uint32_t expected = 0;
    uint32_t faults = 0;
    for (uint32_t step = 5; expected < kElements; ++step) {
        const uint32_t n = CRingBuffer::Read(ring, chunk, ChunkFor(step));
        for (uint32_t i = 0; i < n; ++i) {
            faults += chunk[i] != expected++;
        }
        if (n == 0) {
            std::this_thread::yield();
        }
    }
    return faults;
}

struct PairCase
{
    const char* name;
    void (*produce)(CRingBuffer*);
    uint32_t (*consume)(CRingBuffer*);
};

TEST(RingBufferThreads, CountedSequenceArrivesOnceAndInOrder)
{
    const PairCase cases[] = {
        {"regions / regions", ProduceWithRegions, ConsumeWithRegions},
        {"Write / Read", ProduceWithWrite, ConsumeWithRead},
        {"Write / regions", ProduceWithWrite, ConsumeWithRegions},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> storage(kSlots, 0xFFFFFFFF);
        CRingBuffer ring;
        ASSERT_EQ(0, CRingBuffer::Init(&ring, 4, kSlots, storage.data(), 1, 4));
        uint32_t faults = ~0u;
        std::thread consumer([&] { faults = c.consume(&ring); });
        c.produce(&ring);
        consumer.join();
        EXPECT_EQ(0u, faults);
        EXPECT_EQ(0u, CRingBuffer::ReadAvailable(&ring));
    }
}

} // namespace

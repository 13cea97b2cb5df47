#include "shared/RingBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

// An eight-slot ring of 4-byte elements whose indices a test can place.
class RingBufferTest : public ::testing::Test
{
protected:
    static constexpr uint32_t kSlots = 8;

    void SetUp() override { ASSERT_EQ(0, CRingBuffer::Init(&m_ring, 4, kSlots, m_storage, 1, 4)); }

    void Place(uint32_t readIndex, uint32_t writeIndex)
    {
        m_ring.m_readIndex = readIndex;
        m_ring.m_writeIndex = writeIndex;
    }

    uint8_t* Slot(uint32_t slot) { return reinterpret_cast<uint8_t*>(&m_storage[slot]); }

    CRingBuffer m_ring{};
    uint32_t m_storage[kSlots]{};
};

struct CountCase
{
    uint32_t readIndex;
    uint32_t writeIndex;
    uint32_t readable;
    uint32_t writable;
};

TEST_F(RingBufferTest, CountsUseIndicesModuloTwiceTheSize)
{
    const CountCase cases[] = {
        {3, 3, 0, 8},                 // empty
        {3, 11, 8, 0},                // full: write = read + N
        {6, 10, 4, 4}, {15, 1, 2, 6}, // write index wrapped past 2N
        {0, 7, 7, 1},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "read " << c.readIndex << " write " << c.writeIndex);
        Place(c.readIndex, c.writeIndex);
        EXPECT_EQ(c.readable, CRingBuffer::ReadAvailable(&m_ring));
        EXPECT_EQ(c.writable, CRingBuffer::WriteAvailable(&m_ring));
    }
}

enum class Side
{
    Read,
    Write
};

struct RegionCase
{
    const char* name;
    Side side;
    uint32_t readIndex;
    uint32_t writeIndex;
    uint32_t request;
    uint32_t n;
    uint32_t slot1;
    uint32_t count1;
    bool wraps;
    uint32_t count2;
};

TEST_F(RingBufferTest, RegionsSplitAtTheEndOfStorage)
{
    const RegionCase cases[] = {
        {"read wraps", Side::Read, 6, 10, 4, 4, 6, 2, true, 2},
        {"read cut to what is there", Side::Read, 6, 10, 7, 4, 6, 2, true, 2},
        {"read of full ring", Side::Read, 3, 11, 8, 8, 3, 5, true, 3},
        {"read without wrap", Side::Read, 1, 4, 3, 3, 1, 3, false, 0},
        {"read request zero", Side::Read, 6, 10, 0, 0, 6, 0, false, 0},
        {"read of empty ring", Side::Read, 5, 5, 4, 0, 5, 0, false, 0},
        {"write cut to free slots", Side::Write, 0, 5, 10, 3, 5, 3, false, 0},
        {"write wraps", Side::Write, 3, 6, 5, 5, 6, 2, true, 3},
        {"write into full ring", Side::Write, 3, 11, 2, 0, 3, 0, false, 0},
        {"write request zero", Side::Write, 2, 4, 0, 0, 4, 0, false, 0},
        {"write ends exactly at storage end", Side::Write, 12, 14, 2, 2, 6, 2, false, 0},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Place(c.readIndex, c.writeIndex);
        const CRingRegions regions = c.side == Side::Read
                                         ? CRingBuffer::GetReadRegions(&m_ring, c.request)
                                         : CRingBuffer::GetWriteRegions(&m_ring, c.request);
        EXPECT_EQ(c.n, regions.total);
        EXPECT_EQ(Slot(c.slot1), regions.first);
        EXPECT_EQ(c.count1, regions.firstCount);
        EXPECT_EQ(c.wraps ? Slot(0) : nullptr, regions.second);
        EXPECT_EQ(c.count2, regions.secondCount);
        EXPECT_EQ(regions.total, regions.firstCount + regions.secondCount);
        EXPECT_EQ(c.readIndex, m_ring.m_readIndex) << "region calls change nothing";
        EXPECT_EQ(c.writeIndex, m_ring.m_writeIndex) << "region calls change nothing";
    }
}

TEST_F(RingBufferTest, ReadRegionsAtMovesOnlyTheFirstRegion)
{
    Place(6, 10);
    const CRingRegions regions = CRingBuffer::GetReadRegionsAt(&m_ring, 4, 8);
    EXPECT_EQ(4u, regions.total);
    EXPECT_EQ(Slot(6) + 8, regions.first);
    EXPECT_EQ(Slot(0), regions.second);
    EXPECT_EQ(2u, regions.firstCount);
    EXPECT_EQ(2u, regions.secondCount);
}

TEST_F(RingBufferTest, AdvancesWrapModuloTwiceTheSize)
{
    Place(14, 15);
    CRingBuffer::AdvanceWrite(&m_ring, 3);
    EXPECT_EQ(2u, m_ring.m_writeIndex);
    CRingBuffer::AdvanceRead(&m_ring, 4);
    EXPECT_EQ(2u, m_ring.m_readIndex);
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(&m_ring));
}

TEST_F(RingBufferTest, WriteDropsWhatDoesNotFitAndReadReturnsItInOrder)
{
    Place(5, 9); // four held; the free run is slots 1 to 4
    std::vector<uint32_t> source(100);
    std::iota(source.begin(), source.end(), 1000u);
    EXPECT_EQ(4u, CRingBuffer::Write(&m_ring, source.data(), 100));
    EXPECT_EQ(0u, CRingBuffer::WriteAvailable(&m_ring));
    EXPECT_EQ(13u, m_ring.m_writeIndex);

    Place(5, 13);
    uint32_t out[8] = {};
    EXPECT_EQ(8u, CRingBuffer::Read(&m_ring, out, 20));
    // Slots 5, 6, 7 and 0 hold what was there before; 1..4 hold the write.
    EXPECT_EQ(1000u, out[4]);
    EXPECT_EQ(1003u, out[7]);
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(&m_ring));
}

TEST_F(RingBufferTest, WriteThenReadAcrossTheWrapRoundTrips)
{
    Place(13, 13); // slot 5: a six-element run wraps after three
    const uint32_t source[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(6u, CRingBuffer::Write(&m_ring, source, 6));
    EXPECT_EQ(3u, m_storage[7]);
    EXPECT_EQ(4u, m_storage[0]);
    uint32_t out[6] = {};
    ASSERT_EQ(6u, CRingBuffer::Read(&m_ring, out, 6));
    EXPECT_EQ(0, std::memcmp(source, out, sizeof(out)));
}

TEST(RingBufferInit, RejectsSizeWithMoreThanOneBitAndWritesNothing)
{
    CRingBuffer ring;
    std::memset(&ring, 0xA5, sizeof(ring));
    CRingBuffer before = ring;
    uint8_t storage[16];
    EXPECT_EQ(-1, CRingBuffer::Init(&ring, 1, 12, storage, 1, 1));
    EXPECT_EQ(0, std::memcmp(&before, &ring, sizeof(ring)));
}

TEST(RingBufferInit, SetsMasksAndKeepsStorage)
{
    std::vector<uint32_t> storage(4096, 0xDEADBEEF);
    CRingBuffer ring;
    std::memset(&ring, 0xA5, sizeof(ring));
    ASSERT_EQ(0, CRingBuffer::Init(&ring, 4, 4096, storage.data(), 2, 3));
    EXPECT_EQ(4096u, ring.m_size);
    EXPECT_EQ(8191u, ring.m_indexMask);
    EXPECT_EQ(4095u, ring.m_slotMask);
    EXPECT_EQ(4u, ring.m_elementBytes);
    EXPECT_EQ(2u, ring.m_channels);
    EXPECT_EQ(3u, ring.m_bytesPerSample);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(storage.data()), ring.m_buffer);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(storage.data() + 4096), ring.m_bufferEnd);
    EXPECT_EQ(0u, ring.m_readIndex);
    EXPECT_EQ(0u, ring.m_writeIndex);
    EXPECT_EQ(0u, ring.m_readerBusy);
    EXPECT_EQ(0u, ring.m_writerBusy);
    EXPECT_EQ(0xDEADBEEFu, storage[17]) << "Init does not clear the storage";
}

TEST(RingBufferInit, AcceptsSizeZeroAsAnAlwaysFullRing)
{
    CRingBuffer ring;
    ASSERT_EQ(0, CRingBuffer::Init(&ring, 4, 0, nullptr, 1, 4));
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(&ring));
    EXPECT_EQ(0u, CRingBuffer::WriteAvailable(&ring));
    uint32_t value = 7;
    EXPECT_EQ(0u, CRingBuffer::Write(&ring, &value, 1));
    EXPECT_EQ(0u, CRingBuffer::Read(&ring, &value, 1));
}

TEST_F(RingBufferTest, FlushEmptiesAndClearStorageZeroesKeepingIndices)
{
    std::fill(std::begin(m_storage), std::end(m_storage), 0x11111111u);
    Place(3, 9);
    CRingBuffer::ClearStorage(&m_ring);
    EXPECT_EQ(6u, CRingBuffer::ReadAvailable(&m_ring));
    for (uint32_t v : m_storage) {
        EXPECT_EQ(0u, v);
    }

    CRingBuffer::Flush(&m_ring);
    EXPECT_EQ(0u, m_ring.m_readIndex);
    EXPECT_EQ(0u, m_ring.m_writeIndex);
    EXPECT_EQ(kSlots, CRingBuffer::WriteAvailable(&m_ring));
}

TEST(RingBufferReset, NullRingIsIgnored)
{
    CRingBuffer::Flush(nullptr);
    CRingBuffer::ClearStorage(nullptr);
    SUCCEED() << "reaching here without a fault is the check";
}

} // namespace

/*
 * Checks how the engine cuts one common storage block into routing rings, and what remains when an
 * allocation fails. The fixture starts the engine and frees the rings its Init made, and each test
 * then calls AllocRoutingRings itself. SliceOf works out the expected place of a ring
 * independently of the engine, and the simulated pool tells the size and tag of an allocation or
 * makes a chosen one fail.
 */
#include "USBdrv/PoolTags.h"
#include "USBdrv/engine/tests/EngineFixture.h"

#include <sim/pool.h>

#include <vector>

namespace {

constexpr uint32_t kSliceBytes = ENGINE_ROUTING_RING_ELEMENTS * sizeof(int32_t);
constexpr int32_t kNoSlice = -1;

// The slice of the common storage that slot k takes: the routed ports'
// jacks take them in order.
int32_t SliceOf(uint32_t slot)
{
    // Counts through the routed ports' jacks until one has this slot. Slices are dense while slots
    // are not: ASIO jack 2 is slot 10 but slice 6, after the four MME jacks.
    int32_t slice = 0;
    for (DrvClientKind kind : g_RoutedClientKinds) {
        for (uint32_t jack = 0; jack < ENGINE_JACKS; ++jack, ++slice) {
            if (LinkIndex(kind, jack) == slot) {
                return slice;
            }
        }
    }
    return kNoSlice;
}

// A started engine without the rings Init made, so that each test makes its own.
class RoutingRingsTest : public EngineDeviceTest
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here also keeps the test body from running on an engine that did not
        // start.
        ASSERT_EQ(STATUS_SUCCESS, Start());
        m_engine.FreeRoutingRings();
    }
};

TEST_F(RoutingRingsTest, OnlyTheRoutedPortsGetRingsEachWithItsOwnSlice)
{
    ASSERT_EQ(STATUS_SUCCESS, m_engine.AllocRoutingRings());

    ASSERT_NE(nullptr, m_engine.m_routingStorage);
    EXPECT_EQ(ENGINE_ROUTING_STORAGE_BYTES, sim::FindAllocation(m_engine.m_routingStorage)->size);
    EXPECT_EQ(POOLTAG_ENGINE, sim::FindAllocation(m_engine.m_routingStorage)->tag);
    for (uint32_t slot = 0; slot < ENGINE_ROUTING_SLOTS; ++slot) {
        const CRingBuffer* ring = m_engine.m_routingRings[slot];
        if (SliceOf(slot) == kNoSlice) {
            EXPECT_EQ(nullptr, ring) << "slot " << slot;
            continue;
        }
        ASSERT_NE(nullptr, ring) << "slot " << slot;
        EXPECT_EQ(ENGINE_ROUTING_RING_ELEMENTS, ring->m_size);
        EXPECT_EQ(4u, ring->m_elementBytes);
        EXPECT_EQ(1u, ring->m_channels);
        // The offset is in bytes, and neighbouring rings must not share any of them.
        EXPECT_EQ(m_engine.m_routingStorage + SliceOf(slot) * kSliceBytes, ring->m_buffer);
        EXPECT_EQ(0u, CRingBuffer::ReadAvailable(ring));
        EXPECT_EQ(POOLTAG_ENGINE, sim::FindAllocation(ring)->tag);
    }

    m_engine.FreeRoutingRings();
    EXPECT_EQ(nullptr, m_engine.m_routingStorage);
    EXPECT_EQ(nullptr, m_engine.m_routingRings[0]);
}

TEST_F(RoutingRingsTest, WithoutStorageThereAreNoRings)
{
    // The storage is the first allocation, so its failure must end the call before any ring is
    // made.
    sim::FailNthAllocation(1);

    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, m_engine.AllocRoutingRings());

    for (const CRingBuffer* ring : m_engine.m_routingRings) {
        EXPECT_EQ(nullptr, ring);
    }
    // Freeing must also work when the allocation before it failed.
    m_engine.FreeRoutingRings();
}

TEST_F(RoutingRingsTest, AMissingRecordLeavesItsSlotEmptyAndTheOthersInPlace)
{
    sim::FailNthAllocation(3); // storage, slot 0, then slot 1's record

    // A missing ring record is no error for the caller, so users of the rings must expect a null
    // slot.
    EXPECT_EQ(STATUS_SUCCESS, m_engine.AllocRoutingRings());

    EXPECT_EQ(nullptr, m_engine.m_routingRings[LinkIndex(DrvClientKind::MME, 1)]);
    const CRingBuffer* next = m_engine.m_routingRings[LinkIndex(DrvClientKind::MME, 2)];
    ASSERT_NE(nullptr, next);
    // Slot 2 keeps slice 2: the failed slot 1 still uses up its slice, and later rings do not move
    // down.
    EXPECT_EQ(m_engine.m_routingStorage + 2 * kSliceBytes, next->m_buffer);
    const CRingBuffer* last = m_engine.m_routingRings[LinkIndex(DrvClientKind::ASIO, 3)];
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(m_engine.m_routingStorage + 7 * kSliceBytes, last->m_buffer);
    m_engine.FreeRoutingRings();
}

} // namespace

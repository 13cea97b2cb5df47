#include "USBdrv/PoolTags.h"
#include "USBdrv/UsbCommon.h"

#include <gtest/gtest.h>

#include <sim/pool.h>

#include <vector>

namespace {

bool IsRoutedSlot(uint32_t slot)
{
    return slot < 4 || (slot >= 8 && slot < 12);
}

// The 16384-byte slice of the common storage that routed slot k takes.
uint32_t SliceOf(uint32_t slot)
{
    return slot < 4 ? slot : slot - 4;
}

TEST(RoutingRingsTest, OnlyTheRoutedPortsGetRingsEachWithItsOwnSlice)
{
    CUsbCommon engine{};
    ASSERT_EQ(STATUS_SUCCESS, engine.AllocRoutingRings());

    ASSERT_NE(nullptr, engine.m_routingStorage);
    EXPECT_EQ(ENGINE_ROUTING_STORAGE_BYTES, sim::FindAllocation(engine.m_routingStorage)->size);
    EXPECT_EQ(POOLTAG_ENGINE, sim::FindAllocation(engine.m_routingStorage)->tag);
    for (uint32_t slot = 0; slot < ENGINE_ROUTING_SLOTS; ++slot) {
        const CRingBuffer* ring = engine.m_routingRings[slot];
        if (!IsRoutedSlot(slot)) {
            EXPECT_EQ(nullptr, ring) << "slot " << slot;
            continue;
        }
        ASSERT_NE(nullptr, ring) << "slot " << slot;
        EXPECT_EQ(ENGINE_ROUTING_RING_ELEMENTS, ring->m_size);
        EXPECT_EQ(4u, ring->m_elementBytes);
        EXPECT_EQ(1u, ring->m_channels);
        EXPECT_EQ(engine.m_routingStorage + SliceOf(slot) * 16384, ring->m_buffer);
        EXPECT_EQ(0u, CRingBuffer::ReadAvailable(ring));
        EXPECT_EQ(POOLTAG_ENGINE, sim::FindAllocation(ring)->tag);
    }

    engine.FreeRoutingRings();
    EXPECT_EQ(nullptr, engine.m_routingStorage);
    EXPECT_EQ(nullptr, engine.m_routingRings[0]);
}

TEST(RoutingRingsTest, WithoutStorageThereAreNoRings)
{
    CUsbCommon engine{};
    sim::FailNthAllocation(1);

    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, engine.AllocRoutingRings());

    for (const CRingBuffer* ring : engine.m_routingRings) {
        EXPECT_EQ(nullptr, ring);
    }
    engine.FreeRoutingRings();
}

TEST(RoutingRingsTest, AMissingRecordLeavesItsSlotEmptyAndTheOthersInPlace)
{
    CUsbCommon engine{};
    sim::FailNthAllocation(3); // storage, slot 0, then slot 1's record

    EXPECT_EQ(STATUS_SUCCESS, engine.AllocRoutingRings());

    EXPECT_EQ(nullptr, engine.m_routingRings[1]);
    ASSERT_NE(nullptr, engine.m_routingRings[2]);
    EXPECT_EQ(engine.m_routingStorage + 2 * 16384, engine.m_routingRings[2]->m_buffer);
    ASSERT_NE(nullptr, engine.m_routingRings[11]);
    EXPECT_EQ(engine.m_routingStorage + 7 * 16384, engine.m_routingRings[11]->m_buffer);
    engine.FreeRoutingRings();
}

} // namespace

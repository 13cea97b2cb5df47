#include "USBdrv/PoolTags.h"
#include "USBdrv/engine/UsbCommon.h"

#include <gtest/gtest.h>

#include <sim/pool.h>

#include <vector>

namespace {

constexpr uint32_t kSliceBytes = ENGINE_ROUTING_RING_ELEMENTS * sizeof(int32_t);
constexpr int32_t kNoSlice = -1;

// The slice of the common storage that slot k takes: the routed ports'
// jacks take them in order.
int32_t SliceOf(uint32_t slot)
{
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

TEST(RoutingRingsTest, OnlyTheRoutedPortsGetRingsEachWithItsOwnSlice)
{
    CUsbCommon engine{};
    ASSERT_EQ(STATUS_SUCCESS, engine.AllocRoutingRings());

    ASSERT_NE(nullptr, engine.m_routingStorage);
    EXPECT_EQ(ENGINE_ROUTING_STORAGE_BYTES, sim::FindAllocation(engine.m_routingStorage)->size);
    EXPECT_EQ(POOLTAG_ENGINE, sim::FindAllocation(engine.m_routingStorage)->tag);
    for (uint32_t slot = 0; slot < ENGINE_ROUTING_SLOTS; ++slot) {
        const CRingBuffer* ring = engine.m_routingRings[slot];
        if (SliceOf(slot) == kNoSlice) {
            EXPECT_EQ(nullptr, ring) << "slot " << slot;
            continue;
        }
        ASSERT_NE(nullptr, ring) << "slot " << slot;
        EXPECT_EQ(ENGINE_ROUTING_RING_ELEMENTS, ring->m_size);
        EXPECT_EQ(4u, ring->m_elementBytes);
        EXPECT_EQ(1u, ring->m_channels);
        EXPECT_EQ(engine.m_routingStorage + SliceOf(slot) * kSliceBytes, ring->m_buffer);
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

    EXPECT_EQ(nullptr, engine.m_routingRings[LinkIndex(DrvClientKind::MME, 1)]);
    const CRingBuffer* next = engine.m_routingRings[LinkIndex(DrvClientKind::MME, 2)];
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(engine.m_routingStorage + 2 * kSliceBytes, next->m_buffer);
    const CRingBuffer* last = engine.m_routingRings[LinkIndex(DrvClientKind::ASIO, 3)];
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(engine.m_routingStorage + 7 * kSliceBytes, last->m_buffer);
    engine.FreeRoutingRings();
}

} // namespace

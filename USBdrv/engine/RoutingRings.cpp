// The routing rings that carry client outputs patched to client inputs.

#include "USBdrv/PoolTags.h"
#include "USBdrv/engine/UsbCommon.h"

namespace {

constexpr uint32_t kRoutingSliceBytes = ENGINE_ROUTING_RING_ELEMENTS * sizeof(int32_t);
static_assert(sizeof(g_RoutedClientKinds) / sizeof(DrvClientKind) * ENGINE_JACKS *
                      kRoutingSliceBytes <=
                  ENGINE_ROUTING_STORAGE_BYTES,
              "every routed jack has a slice of the routing storage");

} // namespace

NTSTATUS CUsbCommon::AllocRoutingRings()
{
    m_routingStorage = static_cast<uint8_t*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, ENGINE_ROUTING_STORAGE_BYTES, POOLTAG_ENGINE));
    if (m_routingStorage == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    uint32_t offset = 0;
    for (DrvClientKind kind : g_RoutedClientKinds) {
        for (uint32_t jack = 0; jack < ENGINE_JACKS; ++jack) {
            // A ring record that cannot be had leaves its target unfed; the
            // slice stays reserved so every other ring keeps its place.
            CRingBuffer* ring = static_cast<CRingBuffer*>(
                ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CRingBuffer), POOLTAG_ENGINE));
            if (ring != nullptr) {
                CRingBuffer::Init(ring, sizeof(int32_t), ENGINE_ROUTING_RING_ELEMENTS,
                                  m_routingStorage + offset, 1, sizeof(int32_t));
            }
            m_routingRings[LinkIndex(kind, jack)] = ring;
            offset += kRoutingSliceBytes;
        }
    }
    return STATUS_SUCCESS;
}

void CUsbCommon::FreeRoutingRings()
{
    for (CRingBuffer*& ring : m_routingRings) {
        if (ring != nullptr) {
            ExFreePoolWithTag(ring, POOLTAG_ENGINE);
        }
        ring = nullptr;
    }
    if (m_routingStorage != nullptr) {
        ExFreePoolWithTag(m_routingStorage, POOLTAG_ENGINE);
    }
    m_routingStorage = nullptr;
}

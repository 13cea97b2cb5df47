#include "shared/RingBuffer.h"

#include <km_atomics.h>
#include <wdm.h>

// The other side's index is read with acquire so that the elements it
// published are visible before we touch them; our own index needs no
// ordering because only we write it.

namespace {

inline uint32_t Filled(const CRingBuffer* ring, uint32_t writeIndex, uint32_t readIndex)
{
    return (writeIndex - readIndex) & ring->m_indexMask;
}

CRingRegions Regions(const CRingBuffer* ring, uint32_t index, uint32_t avail, uint32_t request)
{
    const uint32_t n = request < avail ? request : avail;
    const uint32_t slot = index & ring->m_slotMask;
    CRingRegions regions = {};
    regions.first = ring->m_buffer + static_cast<size_t>(slot) * ring->m_elementBytes;
    regions.firstCount = n;
    regions.total = n;
    if (slot + n > ring->m_size) {
        regions.firstCount = ring->m_size - slot;
        regions.second = ring->m_buffer;
        regions.secondCount = n - regions.firstCount;
    }
    return regions;
}

inline void CopyBytes(void* destination, const void* source, size_t bytes)
{
    if (bytes != 0) {
        RtlCopyMemory(destination, source, bytes);
    }
}

} // namespace

int32_t CRingBuffer::Init(CRingBuffer* ring, uint32_t elementBytes, uint32_t size, void* storage,
                          uint32_t channels, uint32_t bytesPerSample)
{
    if ((size & (size - 1)) != 0) {
        return -1;
    }

    ring->m_size = size;
    ring->m_indexMask = 2 * size - 1;
    ring->m_slotMask = size - 1;
    ring->m_elementBytes = elementBytes;
    ring->m_buffer = static_cast<uint8_t*>(storage);
    ring->m_channels = channels;
    ring->m_bytesPerSample = bytesPerSample;
    ring->m_bufferEnd = ring->m_buffer + static_cast<size_t>(elementBytes) * size;
    ring->m_writeIndex = 0;
    ring->m_readIndex = 0;
    ring->m_readerBusy = 0;
    ring->m_writerBusy = 0;
    return 0;
}

uint32_t CRingBuffer::ReadAvailable(const CRingBuffer* ring)
{
    return Filled(ring, ReadAcquireU32(&ring->m_writeIndex), ReadAcquireU32(&ring->m_readIndex));
}

uint32_t CRingBuffer::WriteAvailable(const CRingBuffer* ring)
{
    return ring->m_size - ReadAvailable(ring);
}

void CRingBuffer::AdvanceRead(CRingBuffer* ring, uint32_t n)
{
    WriteReleaseU32(&ring->m_readIndex,
                    (ReadNoFenceU32(&ring->m_readIndex) + n) & ring->m_indexMask);
}

void CRingBuffer::AdvanceWrite(CRingBuffer* ring, uint32_t n)
{
    WriteReleaseU32(&ring->m_writeIndex,
                    (ReadNoFenceU32(&ring->m_writeIndex) + n) & ring->m_indexMask);
}

CRingRegions CRingBuffer::GetReadRegions(const CRingBuffer* ring, uint32_t request)
{
    const uint32_t readIndex = ReadNoFenceU32(&ring->m_readIndex);
    const uint32_t avail = Filled(ring, ReadAcquireU32(&ring->m_writeIndex), readIndex);
    return Regions(ring, readIndex, avail, request);
}

CRingRegions CRingBuffer::GetReadRegionsAt(const CRingBuffer* ring, uint32_t request,
                                           uint32_t byteOffset)
{
    CRingRegions regions = GetReadRegions(ring, request);
    regions.first += byteOffset;
    return regions;
}

CRingRegions CRingBuffer::GetWriteRegions(const CRingBuffer* ring, uint32_t request)
{
    const uint32_t writeIndex = ReadNoFenceU32(&ring->m_writeIndex);
    const uint32_t avail =
        ring->m_size - Filled(ring, writeIndex, ReadAcquireU32(&ring->m_readIndex));
    return Regions(ring, writeIndex, avail, request);
}

uint32_t CRingBuffer::Read(CRingBuffer* ring, void* destination, uint32_t request)
{
    const CRingRegions regions = GetReadRegions(ring, request);
    const size_t firstBytes = static_cast<size_t>(regions.firstCount) * ring->m_elementBytes;
    CopyBytes(destination, regions.first, firstBytes);
    CopyBytes(static_cast<uint8_t*>(destination) + firstBytes, regions.second,
              static_cast<size_t>(regions.secondCount) * ring->m_elementBytes);
    AdvanceRead(ring, regions.total);
    return regions.total;
}

uint32_t CRingBuffer::Write(CRingBuffer* ring, const void* source, uint32_t request)
{
    const CRingRegions regions = GetWriteRegions(ring, request);
    const size_t firstBytes = static_cast<size_t>(regions.firstCount) * ring->m_elementBytes;
    CopyBytes(regions.first, source, firstBytes);
    CopyBytes(regions.second, static_cast<const uint8_t*>(source) + firstBytes,
              static_cast<size_t>(regions.secondCount) * ring->m_elementBytes);
    AdvanceWrite(ring, regions.total);
    return regions.total;
}

void CRingBuffer::Flush(CRingBuffer* ring)
{
    if (ring == nullptr) {
        return;
    }
    WriteReleaseU32(&ring->m_writeIndex, 0);
    WriteReleaseU32(&ring->m_readIndex, 0);
}

void CRingBuffer::ClearStorage(CRingBuffer* ring)
{
    if (ring == nullptr) {
        return;
    }
    RtlZeroMemory(ring->m_buffer, static_cast<size_t>(ring->m_size) * ring->m_elementBytes);
}

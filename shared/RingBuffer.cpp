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

uint32_t Regions(const CRingBuffer* ring, uint32_t index, uint32_t avail, uint32_t request,
                 uint8_t** region1, uint32_t* count1, uint8_t** region2, uint32_t* count2)
{
    const uint32_t n = request < avail ? request : avail;
    const uint32_t slot = index & ring->m_slotMask;
    *region1 = ring->m_buffer + static_cast<size_t>(slot) * ring->m_elementBytes;
    if (slot + n > ring->m_size) {
        *count1 = ring->m_size - slot;
        *region2 = ring->m_buffer;
        *count2 = n - *count1;
    } else {
        *count1 = n;
        *region2 = nullptr;
        *count2 = 0;
    }
    return n;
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

uint32_t CRingBuffer::GetReadRegions(const CRingBuffer* ring, uint32_t request, uint8_t** region1,
                                     uint32_t* count1, uint8_t** region2, uint32_t* count2)
{
    const uint32_t readIndex = ReadNoFenceU32(&ring->m_readIndex);
    const uint32_t avail = Filled(ring, ReadAcquireU32(&ring->m_writeIndex), readIndex);
    return Regions(ring, readIndex, avail, request, region1, count1, region2, count2);
}

uint32_t CRingBuffer::GetReadRegionsAt(const CRingBuffer* ring, uint32_t request, uint8_t** region1,
                                       uint32_t* count1, uint8_t** region2, uint32_t* count2,
                                       uint32_t byteOffset)
{
    const uint32_t n = GetReadRegions(ring, request, region1, count1, region2, count2);
    *region1 += byteOffset;
    return n;
}

uint32_t CRingBuffer::GetWriteRegions(const CRingBuffer* ring, uint32_t request, uint8_t** region1,
                                      uint32_t* count1, uint8_t** region2, uint32_t* count2)
{
    const uint32_t writeIndex = ReadNoFenceU32(&ring->m_writeIndex);
    const uint32_t avail =
        ring->m_size - Filled(ring, writeIndex, ReadAcquireU32(&ring->m_readIndex));
    return Regions(ring, writeIndex, avail, request, region1, count1, region2, count2);
}

uint32_t CRingBuffer::Read(CRingBuffer* ring, void* destination, uint32_t request)
{
    uint8_t* region1;
    uint8_t* region2;
    uint32_t count1;
    uint32_t count2;
    const uint32_t n = GetReadRegions(ring, request, &region1, &count1, &region2, &count2);
    const size_t bytes1 = static_cast<size_t>(count1) * ring->m_elementBytes;
    CopyBytes(destination, region1, bytes1);
    CopyBytes(static_cast<uint8_t*>(destination) + bytes1, region2,
              static_cast<size_t>(count2) * ring->m_elementBytes);
    AdvanceRead(ring, n);
    return n;
}

uint32_t CRingBuffer::Write(CRingBuffer* ring, const void* source, uint32_t request)
{
    uint8_t* region1;
    uint8_t* region2;
    uint32_t count1;
    uint32_t count2;
    const uint32_t n = GetWriteRegions(ring, request, &region1, &count1, &region2, &count2);
    const size_t bytes1 = static_cast<size_t>(count1) * ring->m_elementBytes;
    CopyBytes(region1, source, bytes1);
    CopyBytes(region2, static_cast<const uint8_t*>(source) + bytes1,
              static_cast<size_t>(count2) * ring->m_elementBytes);
    AdvanceWrite(ring, n);
    return n;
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

// Single-producer single-consumer ring of equal-sized elements, shared by
// layout between the USB device driver and the WDM audio driver.
//
// Indices run modulo 2N so that a full ring (write = read + N) and an empty
// one (write = read) differ without a spare slot. Counts are elements, never
// bytes. Each index is written by its owner only and published with release
// ordering; the other side reads it with acquire ordering.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The slots of one request, in order: firstCount slots from first, then,
// when the run wraps at the end of the storage, secondCount slots from
// second (null when it does not). total is their sum, at most the request.
struct CRingRegions
{
    uint8_t* first;
    uint32_t firstCount;
    uint8_t* second;
    uint32_t secondCount;
    uint32_t total;
};

struct CRingBuffer
{
    uint32_t m_size;       // N, a power of two
    uint32_t m_writeIndex; // producer's, 0 .. 2N-1
    uint32_t m_readIndex;  // consumer's, 0 .. 2N-1
    uint32_t m_indexMask;  // 2N-1
    uint32_t m_slotMask;   // N-1
    uint32_t m_elementBytes;
    uint8_t* m_buffer;    // N * m_elementBytes bytes, owned by the creator
    uint32_t m_channels;  // interleaved channels per frame
    uint8_t m_readerBusy; // consumer holds regions it will release later
    uint8_t m_reserved[3];
    uint32_t m_writerBusy;     // 1 during a write or reset; a marker, not a lock
    uint32_t m_bytesPerSample; // informational
    uint8_t* m_bufferEnd;      // informational

    static int32_t Init(CRingBuffer* ring, uint32_t elementBytes, uint32_t size, void* storage,
                        uint32_t channels, uint32_t bytesPerSample);

    static uint32_t ReadAvailable(const CRingBuffer* ring);
    static uint32_t WriteAvailable(const CRingBuffer* ring);

    static void AdvanceRead(CRingBuffer* ring, uint32_t n);
    static void AdvanceWrite(CRingBuffer* ring, uint32_t n);

    // Regions change no index: AdvanceRead or AdvanceWrite releases them.
    static CRingRegions GetReadRegions(const CRingBuffer* ring, uint32_t request);
    // The same, with the first region moved by byteOffset bytes.
    static CRingRegions GetReadRegionsAt(const CRingBuffer* ring, uint32_t request,
                                         uint32_t byteOffset);
    static CRingRegions GetWriteRegions(const CRingBuffer* ring, uint32_t request);

    static uint32_t Read(CRingBuffer* ring, void* destination, uint32_t request);
    static uint32_t Write(CRingBuffer* ring, const void* source, uint32_t request);

    static void Flush(CRingBuffer* ring);
    static void ClearStorage(CRingBuffer* ring);
};

static_assert(sizeof(CRingBuffer) == 56, "CRingBuffer is shared by layout between the drivers");
static_assert(offsetof(CRingBuffer, m_size) == 0x00, "CRingBuffer layout");
static_assert(offsetof(CRingBuffer, m_writeIndex) == 0x04, "CRingBuffer layout");
static_assert(offsetof(CRingBuffer, m_readIndex) == 0x08, "CRingBuffer layout");
static_assert(offsetof(CRingBuffer, m_indexMask) == 0x0C, "CRingBuffer layout");
static_assert(offsetof(CRingBuffer, m_slotMask) == 0x10, "CRingBuffer layout");
static_assert(offsetof(CRingBuffer, m_elementBytes) == 0x14, "CRingBuffer layout");
static_assert(offsetof(CRingBuffer, m_buffer) == 0x18, "CRingBuffer layout");
static_assert(offsetof(CRingBuffer, m_channels) == 0x20, "CRingBuffer layout");
static_assert(offsetof(CRingBuffer, m_readerBusy) == 0x24, "CRingBuffer layout");
static_assert(offsetof(CRingBuffer, m_writerBusy) == 0x28, "CRingBuffer layout");
static_assert(offsetof(CRingBuffer, m_bytesPerSample) == 0x2C, "CRingBuffer layout");
static_assert(offsetof(CRingBuffer, m_bufferEnd) == 0x30, "CRingBuffer layout");

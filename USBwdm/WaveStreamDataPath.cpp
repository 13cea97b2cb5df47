// The stream's data path: mappings to the render ring and the capture ring
// to mappings, under m_lock, which is never held across a port call.

#include "USBwdm/WaveStream.h"

#include <km_atomics.h>

#include "USBwdm/BusEngineValues.h"
#include "USBwdm/SampleConversion.h"
#include "USBwdm/WaveMiniport.h"

namespace {

constexpr uint64_t HUNDRED_NS_PER_SECOND = 10000000;

uint32_t SmallerOf(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

} // namespace

// The engine's frame count is used only with more than one buffer and a count other than 0;
// otherwise the default of 4 frames holds. A stereo stream of 2-byte samples then gets 2 * 2 * 4 =
// 16 bytes.
uint32_t CWaveMiniportStream::GetPeriodBytes() const
{
    uint32_t frames = WAVE_DEFAULT_PERIOD_FRAMES;
    if (m_pMiniport->BusContext != nullptr) {
        const WaveEngineValues values = ReadBusEngineValues(m_pMiniport->BusContext);
        if (values.bufferNumber > 1 && values.outFramesPerUrb != 0) {
            frames = values.outFramesPerUrb;
        }
    }
    return m_channelCount * m_sampleBytes * frames;
}

bool CWaveMiniportStream::RenderRingBelowThreshold() const
{
    return CRingBuffer::ReadAvailable(&m_WdmAudioRingBufferOUT) < 2 * GetPeriodBytes();
}

// The caller holds m_lock and passes no more than m_mappingBytes, since the unsigned count would
// wrap below 0. Cursor and count move together, so a count of 0 means that the mapping is used up.
void CWaveMiniportStream::TakeFromMapping(uint32_t bytes)
{
    m_mappingCursor += bytes;
    m_mappingBytes -= bytes;
}

// Success means that a mapping is in hand, be it a new one or one that was not used up. The
// callers go on to copy only after success.
NTSTATUS CWaveMiniportStream::GetNextMapping()
{
    // A second caller does not wait but gets a busy status and leaves the work to the one that is
    // fetching. This also protects the tag counter, which is changed without m_lock.
    if (InterlockedCompareExchange(&m_fetching, 1, 0) != 0) {
        return STATUS_DEVICE_BUSY;
    }
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    const bool inHand = m_mappingBytes != 0;
    KeReleaseSpinLock(&m_lock, irql);

    NTSTATUS status = STATUS_SUCCESS;
    if (!inHand) {
        // Cleared before the port is asked, so that a value of 1 after a failed call can only come
        // from an announcement made in the meantime.
        InterlockedExchange(&m_mappingsAnnounced, 0);
        const PVOID tag = PVOID(++m_tagSequence);
        PHYSICAL_ADDRESS physical;
        PVOID address = nullptr;
        ULONG bytes = 0;
        ULONG flags = 0;
        status = m_pPortStream->GetMapping(tag, &physical, &address, &bytes, &flags);
        if (NT_SUCCESS(status)) {
            irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
            m_mappingCursor = static_cast<uint8_t*>(address);
            m_mappingBytes = bytes;
            m_mappingTag = tag;
            KeReleaseSpinLock(&m_lock, irql);
        } else {
            // Sets the flag first and looks for an announcement second; MappingAvailable announces
            // first and clears the flag second. If its clear came before this line and was
            // overwritten, the exchange below finds the announcement and clears the flag again. If
            // it comes later, its own clear wins. In both cases the new mapping is not missed.
            WriteReleaseU32(&m_noMapping, 1);
            if (InterlockedExchange(&m_mappingsAnnounced, 0) != 0) {
                WriteReleaseU32(&m_noMapping, 0);
            }
        }
    }
    InterlockedExchange(&m_fetching, 0);
    return status;
}

// The callers take the tag out of m_mappingTag under the lock first, so RevokeMappings no longer
// finds the mapping in hand while the port is called without the lock.
void CWaveMiniportStream::ReleaseMappingInHand(PVOID tag)
{
    m_pPortStream->ReleaseMapping(tag);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    ++m_releaseCount;
    KeReleaseSpinLock(&m_lock, irql);
}

// Copies up to the given number of frames and returns the bytes written, which may lie in two
// regions of the ring. For 100 stereo frames of 2-byte samples, 200 elements are wanted; with 150
// in the first region, the other 50 go to destination + 300 and the result is 400.
uint32_t CWaveMiniportStream::CopyRingToMapping(uint8_t* destination, uint32_t frames)
{
    CRingBuffer* ring = &m_WdmAudioRingBufferIN;
    const CRingRegions regions = CRingBuffer::GetReadRegions(ring, m_channelCount * frames);
    UnpackSamples(reinterpret_cast<const int32_t*>(regions.first), destination, regions.firstCount,
                  m_sampleBytes);
    if (regions.second != nullptr) {
        UnpackSamples(reinterpret_cast<const int32_t*>(regions.second),
                      destination + regions.firstCount * m_sampleBytes, regions.secondCount,
                      m_sampleBytes);
    }
    // Moves the read side only after both regions were copied, so that the space is not given to
    // the writer while it is still being read.
    CRingBuffer::AdvanceRead(ring, regions.total);
    return regions.total * m_sampleBytes;
}

uint32_t CWaveMiniportStream::CopyMappingToRing(const uint8_t* source, uint32_t samples)
{
    CRingBuffer* ring = &m_WdmAudioRingBufferOUT;
    WriteReleaseU32(&ring->m_writerBusy, 1);
    const CRingRegions regions = CRingBuffer::GetWriteRegions(ring, samples);
    // PackSamples takes its length in source bytes, while UnpackSamples takes a number of samples;
    // hence the multiplication here.
    PackSamples(source, reinterpret_cast<int32_t*>(regions.first),
                regions.firstCount * m_sampleBytes, m_sampleBytes);
    if (regions.second != nullptr) {
        PackSamples(source + regions.firstCount * m_sampleBytes,
                    reinterpret_cast<int32_t*>(regions.second), regions.secondCount * m_sampleBytes,
                    m_sampleBytes);
    }
    WriteReleaseU32(&ring->m_writerBusy, 0);
    // The new elements are made available to the reader only after their contents are written.
    CRingBuffer::AdvanceWrite(ring, regions.total);
    // GetPosition derives the render position from this count, so each write to the render ring
    // must pass through here.
    m_elementsWritten += regions.total;
    return regions.total * m_sampleBytes;
}

void CWaveMiniportStream::ServiceRender()
{
    CRingBuffer* ring = &m_WdmAudioRingBufferOUT;
    for (;;) {
        const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
        // Tested in each round, because the lock is dropped between rounds and a stop or a detach
        // may have come in between.
        if (m_running != 1 || m_ringStorageOut == nullptr) {
            KeReleaseSpinLock(&m_lock, irql);
            return;
        }
        // A sample that the previous mapping ended inside.
        if (m_renderCarryBytes != 0 && m_renderCarryBytes < m_sampleBytes) {
            // With 3-byte samples, a mapping of 100 bytes holds 33 samples and leaves 1 byte in
            // the carry. The next mapping then gives 2 bytes here, and the joined sample goes into
            // the ring ahead of the rest.
            const uint32_t k = SmallerOf(m_sampleBytes - m_renderCarryBytes, m_mappingBytes);
            RtlCopyMemory(m_renderCarry + m_renderCarryBytes, m_mappingCursor, k);
            m_renderCarryBytes += k;
            TakeFromMapping(k);
        }
        // If the ring has no room, the completed sample stays in the carry. The test for an empty
        // carry below then holds back the bytes that follow, which keeps the samples in order.
        if (m_renderCarryBytes == m_sampleBytes && CRingBuffer::WriteAvailable(ring) != 0) {
            CopyMappingToRing(m_renderCarry, 1);
            m_renderCarryBytes = 0;
        }
        if (m_renderCarryBytes == 0) {
            const uint32_t samples =
                SmallerOf(CRingBuffer::WriteAvailable(ring), m_mappingBytes / m_sampleBytes);
            if (samples != 0) {
                TakeFromMapping(CopyMappingToRing(m_mappingCursor, samples));
            }
            // Reached with less than one sample left, these bytes move to the carry so that the
            // mapping can be released. More than that stays in the mapping until the ring has
            // room.
            if (m_mappingBytes != 0 && m_mappingBytes < m_sampleBytes) {
                RtlCopyMemory(m_renderCarry, m_mappingCursor, m_mappingBytes);
                m_renderCarryBytes = m_mappingBytes;
                TakeFromMapping(m_mappingBytes);
            }
        }
        if (m_mappingBytes != 0) {
            // The ring is full: the rest waits in hand.
            KeReleaseSpinLock(&m_lock, irql);
            return;
        }
        const PVOID tag = m_mappingTag;
        m_mappingTag = nullptr;
        KeReleaseSpinLock(&m_lock, irql);
        // The tag is null when the mapping was revoked or already released; the loop may still go
        // on to fetch another.
        if (tag != nullptr) {
            ReleaseMappingInHand(tag);
        }
        // Keep taking mappings until the ring holds its threshold.
        if (!RenderRingBelowThreshold() || ReadAcquireU32(&m_noMapping) != 0 ||
            GetNextMapping() != STATUS_SUCCESS) {
            return;
        }
    }
}

void CWaveMiniportStream::ServiceCapture()
{
    CRingBuffer* ring = &m_WdmAudioRingBufferIN;
    const uint32_t frameBytes = m_channelCount * m_sampleBytes;
    for (;;) {
        const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
        if (m_running != 1 || m_ringStorageIn == nullptr) {
            KeReleaseSpinLock(&m_lock, irql);
            return;
        }
        // The tail of a frame that the previous mapping could not take.
        if (m_captureCarryBytes != 0) {
            // The mapping may be smaller than the carry, so it takes what fits and the offset
            // remembers where the next one continues.
            const uint32_t k = SmallerOf(m_captureCarryBytes, m_mappingBytes);
            RtlCopyMemory(m_mappingCursor, m_captureCarry + m_captureCarryOffset, k);
            m_captureCarryOffset += k;
            m_captureCarryBytes -= k;
            m_position += k;
            TakeFromMapping(k);
        }
        if (m_captureCarryBytes == 0 && m_mappingBytes != 0) {
            // Limited to whole frames on both sides, so that the channels stay in step in the ring
            // and in the mapping.
            const uint32_t frames = SmallerOf(CRingBuffer::ReadAvailable(ring) / m_channelCount,
                                              m_mappingBytes / frameBytes);
            if (frames != 0) {
                const uint32_t copied = CopyRingToMapping(m_mappingCursor, frames);
                m_position += copied;
                TakeFromMapping(copied);
            }
            // A frame split across this mapping and the next.
            if (m_mappingBytes != 0 && m_mappingBytes < frameBytes &&
                CRingBuffer::ReadAvailable(ring) >= m_channelCount) {
                // For stereo 3-byte samples a frame has 6 bytes. A mapping of 100 takes 16 frames,
                // or 96 bytes, and has 4 left. One more frame is read into the carry, 4 of its
                // bytes fill the mapping, and the other 2 wait at offset 4. The position grows by
                // 100, since carried bytes count only once they reach a mapping.
                CopyRingToMapping(m_captureCarry, 1);
                const uint32_t k = m_mappingBytes;
                RtlCopyMemory(m_mappingCursor, m_captureCarry, k);
                m_captureCarryOffset = k;
                m_captureCarryBytes = frameBytes - k;
                m_position += k;
                TakeFromMapping(k);
            }
        }
        // A mapping that is not full stays in hand until the ring has more data. Without a tag
        // there is nothing to give back.
        if (m_mappingBytes != 0 || m_mappingTag == nullptr) {
            KeReleaseSpinLock(&m_lock, irql);
            return;
        }
        const PVOID tag = m_mappingTag;
        m_mappingTag = nullptr;
        KeReleaseSpinLock(&m_lock, irql);
        ReleaseMappingInHand(tag);
        if (GetNextMapping() != STATUS_SUCCESS) {
            return;
        }
    }
}

STDMETHODIMP_(void) CWaveMiniportStream::Service()
{
    if (ReadAcquireU32(&m_running) != 1) {
        return;
    }
    // Capture is served on each call, as its data must leave the ring. Render fetches only below
    // the threshold. Both skip the port while m_noMapping is set, which holds until
    // MappingAvailable or a state change clears it.
    if (m_capture != 0) {
        if (ReadAcquireU32(&m_noMapping) == 0 && GetNextMapping() == STATUS_SUCCESS) {
            ServiceCapture();
        }
        return;
    }
    if (RenderRingBelowThreshold() && ReadAcquireU32(&m_noMapping) == 0 &&
        GetNextMapping() == STATUS_SUCCESS) {
        ServiceRender();
    }
}

STDMETHODIMP_(void) CWaveMiniportStream::MappingAvailable()
{
    // Must come before the clear of m_noMapping: GetNextMapping does the two steps the other way
    // round and depends on this order.
    InterlockedExchange(&m_mappingsAnnounced, 1);
    WriteReleaseU32(&m_noMapping, 0);
    if (ReadAcquireU32(&m_running) != 1 || GetNextMapping() != STATUS_SUCCESS) {
        return;
    }
    if (m_capture != 0) {
        ServiceCapture();
    } else {
        ServiceRender();
    }
}

STDMETHODIMP_(NTSTATUS) CWaveMiniportStream::GetPosition(PULONGLONG position)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    uint64_t bytes = 0;
    if (m_state != KSSTATE_STOP) {
        if (m_capture != 0) {
            bytes = m_position;
        } else if (m_ringStorageOut != nullptr) {
            // What the engine has taken from the ring, not what was put in.
            const uint64_t unread = CRingBuffer::ReadAvailable(&m_WdmAudioRingBufferOUT);
            // With 1000 elements written, 200 still unread and 2-byte samples, the position is 800
            // * 2 = 1600 bytes. The lock keeps the write count and the ring from changing between
            // the two reads by way of the service loop.
            bytes = (m_elementsWritten - unread) * m_sampleBytes;
        }
    }
    KeReleaseSpinLock(&m_lock, irql);
    *position = bytes;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniportStream::NormalizePhysicalPosition(PLONGLONG position)
{
    // Turns bytes into units of 100 ns. At 48000 Hz, stereo and 2-byte samples, a second has
    // 192000 bytes, so 288000 bytes give one whole second, 10000000, plus 96000 * 10000000 /
    // 192000 = 5000000, together 15000000. A rate of 0 or a negative position leaves the value as
    // it was.
    const uint64_t bytesPerSecond = uint64_t(m_channelCount) * m_sampleBytes * m_sampleRate;
    if (bytesPerSecond == 0 || *position < 0) {
        return STATUS_SUCCESS;
    }
    // Whole seconds first, so that the product cannot overflow.
    const uint64_t bytes = uint64_t(*position);
    *position = LONGLONG(bytes / bytesPerSecond * HUNDRED_NS_PER_SECOND +
                         bytes % bytesPerSecond * HUNDRED_NS_PER_SECOND / bytesPerSecond);
    return STATUS_SUCCESS;
}

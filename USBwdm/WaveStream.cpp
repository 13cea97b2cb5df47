// The stream's lifecycle: creation, format, the state steps with their
// bus calls, revocation and destruction.

#include "USBwdm/WaveStream.h"

#include <km_atomics.h>

#include "USBwdm/FormatNegotiation.h"
#include "USBwdm/WaveMiniport.h"
#include "shared/DrvClientKind.h"
#include "shared/DrvCommand.h"

namespace {

// 16384 elements of 4 bytes give 65536 bytes, which Attach allocates for the ring of the stream's
// own direction.
constexpr ULONG WAVE_RING_BYTES = WAVE_RING_ELEMENTS * WAVE_RING_ELEMENT_BYTES;

// What a capture stream's rate change must not disturb.
struct ClientQuery
{
    DrvClientKind kind;
    uint32_t direction;
};
// CheckRateChange refuses a capture stream's new rate when one of these pairs is active. MME input
// is absent, so an active MME capture client does not block the change.
const ClientQuery g_CaptureRateBlockers[] = {
    {DrvClientKind::ASIO, DRVDIR_OUTPUT},
    {DrvClientKind::ASIO, DRVDIR_INPUT},
    {DrvClientKind::MME, DRVDIR_OUTPUT},
    {DrvClientKind::MMEDOLBY, DRVDIR_OUTPUT},
};

void* AllocateZeroed(ULONG bytes)
{
    void* block = ExAllocatePool(NonPagedPool, bytes);
    if (block != nullptr) {
        RtlZeroMemory(block, bytes);
    }
    return block;
}

// Takes the address of the pointer so that the owner's field becomes null along with the free. A
// second call on the same field then does nothing, which Detach relies on.
template <typename T> void FreeAndClear(T** block)
{
    if (*block != nullptr) {
        ExFreePool(*block);
        *block = nullptr;
    }
}

// A subformat without a tag counts as PCM, because the && stops before the tag is compared.
bool NonPcmTag(const GUID& subformat)
{
    uint16_t tag = 0;
    return SubformatTag(subformat, &tag) &&
           (tag == WAVE_TAG_AC3_SPDIF || tag == WAVE_TAG_WMA_SPDIF);
}

} // namespace

// On success the caller owns one reference. On failure *stream is null, so the caller can test
// either the status or the pointer.
NTSTATUS CreateWaveMiniportStream(CWaveMiniportStream** stream, PUNKNOWN outer, POOL_TYPE poolType)
{
    CWaveMiniportStream* created = new (poolType, POOLTAG_MINIPORT) CWaveMiniportStream(outer);
    *stream = created;
    if (created == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    created->AddRef();
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniportStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    // The cast to the stream interface comes before the one to PVOID, so that the pointer handed
    // out addresses that interface and not another base of the object.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniportWavePciStream)) {
        *object = PVOID(PMINIPORTWAVEPCISTREAM(this));
        PUNKNOWN(*object)->AddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// Init may fail after it has taken references to the miniport and the port stream. It does not
// undo them itself: the destructor releases both, so a failed stream must still be released by its
// owner.
NTSTATUS CWaveMiniportStream::Init(CWaveMiniport* miniport, PPORTWAVEPCISTREAM portStream,
                                   uint32_t subdevice, ULONG pin, BOOLEAN capture,
                                   PKSDATAFORMAT format, PSERVICEGROUP* serviceGroup)
{
    *serviceGroup = nullptr;
    m_pMiniport = miniport;
    m_pMiniport->AddRef();
    m_noMapping = 0;
    m_ringStorageIn = nullptr;
    m_ringStorageOut = nullptr;
    m_captureBuffer = nullptr;

    // NewStream validated the format.
    const WAVEFORMATEX* wave = GetWaveFormat(format);
    m_channelCount = wave->nChannels;
    m_bufferFrames = m_pMiniport->BusGetBufferFrames();
    m_sampleBytes = wave->wBitsPerSample / 8;
    m_subdevice = subdevice;
    m_pPortStream = portStream;
    m_pPortStream->AddRef();
    m_pin = pin;
    m_capture = capture ? 1 : 0;
    m_sampleRate = wave->nSamplesPerSec;
    KeInitializeSpinLock(&m_lock);
    // SetFormat below reads the state, the miniport, the subdevice and the direction, so these
    // must be set before it is called.
    m_state = KSSTATE_STOP;
    DeriveSizes();

    NTSTATUS status = SetFormat(format);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PcNewServiceGroup(&m_pServiceGroup, nullptr);
    if (!NT_SUCCESS(status)) {
        // Null keeps the destructor from releasing a group that was never created.
        m_pServiceGroup = nullptr;
        return status;
    }
    // The reference from the creation belongs to the stream and is given back in the destructor.
    // This second one goes to the caller with *serviceGroup.
    m_pServiceGroup->AddRef();
    *serviceGroup = m_pServiceGroup;

    m_releaseCount = 0;
    m_mappingBytes = 0;
    m_position = 0;
    m_busAttached = 0;
    return STATUS_SUCCESS;
}

// Must run again whenever the channel count or the sample width changes. With 2 channels, 2-byte
// samples and 256 buffer frames, the capture buffer is allocated with 2 * 4096 = 8192 bytes, the
// size told to the bus is 4 * 2 * 256 = 2048, and the framing size is 256 * 2 * 2 = 1024. The
// stated size counts 4-byte samples whatever the client's width is.
void CWaveMiniportStream::DeriveSizes()
{
    m_captureBufferBytes = m_channelCount * WAVE_CAPTURE_CHANNEL_BYTES;
    m_captureBufferStated = sizeof(int32_t) * m_channelCount * m_bufferFrames;
    m_frameBytes = m_bufferFrames * m_channelCount * m_sampleBytes;
}

// Decides whether the device may be moved to another rate. If it already runs at 48000 and 48000
// is asked for, the answer is success without a look at the clients; 44100 would go on to the
// checks below.
NTSTATUS CWaveMiniportStream::CheckRateChange(uint32_t rate)
{
    if (m_pMiniport->BusGetSampleRate(rate) == rate) {
        return STATUS_SUCCESS;
    }
    if (m_capture != 0) {
        for (const ClientQuery& query : g_CaptureRateBlockers) {
            if (m_pMiniport->BusIsClientActive(int32_t(query.kind), int32_t(query.direction)) !=
                0) {
                return STATUS_UNSUCCESSFUL;
            }
        }
        return STATUS_SUCCESS;
    }
    // A render stream is stricter than a capture stream: a single active client of whatever kind
    // or direction refuses the new rate.
    if (m_pMiniport->BusIsClientActive(DRV_ANY_CLIENT, DRV_ANY_CLIENT) != DRV_ACTIVE_NONE) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Checks first, then programs the bus, and stores the format last. Each failing return leaves the
// stream's own fields on the previous format.
STDMETHODIMP_(NTSTATUS) CWaveMiniportStream::SetFormat(PKSDATAFORMAT format)
{
    // The data path computes its copy sizes from the channel count and the sample width, so these
    // must not change while it runs.
    if (ReadAcquireU32(&m_running) == 1) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!NT_SUCCESS(ValidateFormat(format))) {
        WdmTrace("[SetFormat] ValidateFormat Fail *************\n");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const WAVEFORMATEX* wave = GetWaveFormat(format);
    const uint32_t sampleBytes = wave->wBitsPerSample / 8;
    // The ring and the capture buffer stay attached outside STOP with the
    // layout they were made for.
    if (m_state != KSSTATE_STOP &&
        (wave->nChannels != m_channelCount || sampleBytes != m_sampleBytes)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS status = CheckRateChange(wave->nSamplesPerSec);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const uint32_t nonPcm = NonPcmTag(format->SubFormat) ? 1 : 0;
    status = NTSTATUS(m_pMiniport->BusSetFormat(m_subdevice, wave->nSamplesPerSec, wave->nChannels,
                                                wave->wBitsPerSample, nonPcm, m_capture));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The bus may answer success for a rate the device did not take.
    if (m_pMiniport->BusGetSampleRate(wave->nSamplesPerSec) != wave->nSamplesPerSec) {
        return STATUS_UNSUCCESSFUL;
    }
    // Stored only after the rate was read back. SetStateRun later compares m_sampleRate with the
    // device, so a rate that was not taken must not get in here.
    m_nonPcm = nonPcm;
    m_sampleRate = wave->nSamplesPerSec;
    m_channelCount = wave->nChannels;
    m_sampleBytes = sampleBytes;
    DeriveSizes();
    return status;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniportStream::SetState(KSSTATE state)
{
    // An earlier failed fetch may have set this flag, and Service would then not ask the port for
    // a mapping. Each state change gives it a new try.
    WriteReleaseU32(&m_noMapping, 0);
    NTSTATUS status = STATUS_SUCCESS;
    switch (state) {
    case KSSTATE_RUN: status = SetStateRun(); break;
    // Both states keep the ring attached along with its contents, the carries and the position, so
    // that a following RUN continues where the stream stopped.
    case KSSTATE_ACQUIRE:
    case KSSTATE_PAUSE: StopStream(); break;
    case KSSTATE_STOP:
        // The order matters: the stream must have stopped running and the bus must have been told
        // to stop before Detach frees the memory they work on.
        StopStream();
        Detach();
        break;
    default: return STATUS_SUCCESS;
    }
    // A RUN that failed keeps the previous state, so a later RUN is tried in full and does not
    // return early as a repeated one.
    if (NT_SUCCESS(status)) {
        const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
        m_state = state;
        // The data path and GetPosition use these fields under the same lock. The carries are
        // dropped too; otherwise part of an old sample would be joined to the first bytes of the
        // next run and shift all that follow.
        if (state == KSSTATE_STOP) {
            m_position = 0;
            m_elementsWritten = 0;
            m_releaseCount = 0;
            m_renderCarryBytes = 0;
            m_captureCarryBytes = 0;
            m_captureCarryOffset = 0;
        }
        KeReleaseSpinLock(&m_lock, irql);
    }
    return status;
}

NTSTATUS CWaveMiniportStream::SetStateRun()
{
    if (m_state == KSSTATE_RUN) {
        return STATUS_SUCCESS;
    }
    // Another client may have moved the device's rate since the format was set.
    if (m_pMiniport->BusGetSampleRate(0) != m_sampleRate) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // After a PAUSE the ring is still attached and is used again; only the first RUN after a STOP
    // allocates.
    if (m_busAttached == 0) {
        NTSTATUS status = Attach();
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return StartStream();
}

// Allocates first and tells the bus last, so that a failed allocation leaves nothing for the bus
// to take back.
NTSTATUS CWaveMiniportStream::Attach()
{
    CRingBuffer* ring = m_capture != 0 ? &m_WdmAudioRingBufferIN : &m_WdmAudioRingBufferOUT;
    uint8_t** storage = m_capture != 0 ? &m_ringStorageIn : &m_ringStorageOut;
    *storage = static_cast<uint8_t*>(AllocateZeroed(WAVE_RING_BYTES));
    if (*storage == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (m_capture != 0) {
        m_captureBuffer = static_cast<int32_t*>(AllocateZeroed(m_captureBufferBytes));
        if (m_captureBuffer == nullptr) {
            // m_busAttached is still 0 here, so Detach would return early and not free this block.
            // It has to be freed on the spot.
            FreeAndClear(storage);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (CRingBuffer::Init(ring, WAVE_RING_ELEMENT_BYTES, WAVE_RING_ELEMENTS, *storage,
                          m_channelCount, m_sampleBytes) != 0 &&
        m_capture != 0) {
        WdmTrace("init m_WdmAudioRingBufferIN  failed\n");
    }
    // Kept so that the later start, stop and detach calls name the same number of channels as this
    // attach.
    m_attachedChannels = m_channelCount;
    if (m_capture != 0) {
        m_pMiniport->BusSetCaptureBuffer(m_capture, m_subdevice, m_pin, m_attachedChannels,
                                         m_captureBuffer, m_captureBufferStated,
                                         m_attachedChannels);
    }
    m_pMiniport->BusSetRingBuffer(m_capture, m_subdevice, m_pin, m_attachedChannels, ring,
                                  m_attachedChannels);
    m_elementsWritten = 0;
    m_busAttached = 1;
    return STATUS_SUCCESS;
}

// Undoes Attach in an order that takes the pointers away from the bus before their memory is
// freed. A second call returns at the first test, so both SetState and the destructor may call it.
void CWaveMiniportStream::Detach()
{
    if (m_busAttached == 0) {
        return;
    }
    if (m_capture != 0) {
        m_pMiniport->BusSetCaptureBuffer(m_capture, m_subdevice, m_pin, m_attachedChannels, nullptr,
                                         0, 0);
    }
    m_pMiniport->BusSetRingBuffer(m_capture, m_subdevice, m_pin, m_attachedChannels, nullptr, 0);
    // The engine lets go of the ring under its lock; a service that the
    // last notification queued may still be on its way.
    KeFlushQueuedDpcs();
    CRingBuffer::Flush(m_capture != 0 ? &m_WdmAudioRingBufferIN : &m_WdmAudioRingBufferOUT);
    // All three are freed whatever the direction is; a block this stream did not allocate is null
    // and is skipped.
    FreeAndClear(&m_ringStorageIn);
    FreeAndClear(&m_ringStorageOut);
    FreeAndClear(&m_captureBuffer);
    m_busAttached = 0;
}

NTSTATUS CWaveMiniportStream::StartStream()
{
    // The notification and the service group are in place before BusStart, so that they are ready
    // for the first period of the running engine.
    m_pMiniport->BusRegisterNotify(m_capture, m_pin, true);
    m_pMiniport->PublishServiceGroup(m_capture, m_pin, m_pServiceGroup);
    // Running before the prefill, so that the port's MappingAvailable in
    // between is served.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    WriteReleaseU32(&m_running, 1);
    KeReleaseSpinLock(&m_lock, irql);
    // A render ring gets its first samples before the engine starts to read. Capture has nothing
    // to copy yet.
    if (m_capture == 0 && GetNextMapping() == STATUS_SUCCESS) {
        ServiceRender();
    }
    m_pMiniport->BusStart(m_capture, m_subdevice, m_pin, m_attachedChannels);
    // The start has no status of its own: a failed one leaves the channels off.
    if (m_pMiniport->BusIsClientActive(int32_t(DrvClientKind::MME), int32_t(m_capture)) == 0) {
        // m_running is 1 by now, so this takes back the notification and the service group as
        // well. The ring stays attached for the next RUN or STOP.
        StopStream();
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// The old value is read and cleared under the lock, so only the call that finds the stream running
// makes the bus calls. Taking the lock also waits for a copy in progress, and the service loops
// test m_running again before the next one.
void CWaveMiniportStream::StopStream()
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    const uint32_t ran = m_running;
    WriteReleaseU32(&m_running, 0);
    KeReleaseSpinLock(&m_lock, irql);
    if (ran == 1) {
        m_pMiniport->BusRegisterNotify(m_capture, m_pin, false);
        m_pMiniport->PublishServiceGroup(m_capture, m_pin, nullptr);
        m_pMiniport->BusStop(m_capture, m_subdevice, m_pin, m_attachedChannels);
    }
}

// SetState stores RUN only after StartStream succeeded, so the ring and the notification are
// already in place and only the bus start is repeated.
void CWaveMiniportStream::RestartAfterPowerDown()
{
    if (m_state == KSSTATE_RUN) {
        m_pMiniport->BusStart(m_capture, m_subdevice, m_pin, m_attachedChannels);
    }
}

STDMETHODIMP_(NTSTATUS) CWaveMiniportStream::GetAllocatorFraming(PKSALLOCATOR_FRAMING framing)
{
    framing->RequirementsFlags =
        KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY | KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
    framing->PoolType = NonPagedPool;
    framing->Frames = 1;
    // One engine buffer in the client's sample width, not in the 4-byte elements of the ring.
    framing->FrameSize = m_frameBytes;
    framing->FileAlignment = FILE_LONG_ALIGNMENT;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CWaveMiniportStream::RevokeMappings(PVOID firstTag, PVOID lastTag, PULONG revoked)
{
    ULONG count = 0;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    const ULONG_PTR tag = ULONG_PTR(m_mappingTag);
    // The stream holds at most one mapping, so the count is 0 or 1. Tags are running numbers,
    // which makes the range test work: with tag 7 in hand, a call for 5 to 9 drops it. A byte
    // count of 0 means that nothing is left to revoke.
    if (m_mappingBytes != 0 && ULONG_PTR(firstTag) <= tag && tag <= ULONG_PTR(lastTag)) {
        m_mappingBytes = 0;
        m_mappingCursor = nullptr;
        // With the tag gone, the service loops do not release a mapping that the port has already
        // taken back.
        m_mappingTag = nullptr;
        count = 1;
    }
    KeReleaseSpinLock(&m_lock, irql);
    if (revoked != nullptr) {
        *revoked = count;
    }
    return STATUS_SUCCESS;
}

CWaveMiniportStream::~CWaveMiniportStream()
{
    if (m_pMiniport != nullptr) {
        // The port stops a stream before it lets go of it; one that was
        // not stopped still gives everything back before it is freed.
        StopStream();
        Detach();
        // Comes before the release of the miniport, as do the stop and the detach, because all of
        // them call through that pointer.
        m_pMiniport->ForgetStream(this, m_capture, m_pin);
        if (m_pServiceGroup != nullptr) {
            m_pServiceGroup->Release();
            m_pServiceGroup = nullptr;
        }
        m_pMiniport->Release();
        m_pMiniport = nullptr;
    }
    if (m_pPortStream != nullptr) {
        m_pPortStream->Release();
        m_pPortStream = nullptr;
    }
}

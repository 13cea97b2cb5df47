/*
 * Carries audio buffers between a client and a WavePci miniport stream for one open pin. Submit
 * cuts a packet into pieces on m_pending, GetMapping moves them to m_outstanding under the
 * miniport's tag, ReleaseMapping takes them off, and a finished packet waits in m_completed for
 * TakeCompleted. m_lock guards these queues and is let go before calls into the miniport, which
 * may call back and take it again. Create comes first and Close last; the step down to STOP
 * cancels what is still queued.
 */
#include "port_stream.h"

#include <sim/verifier.h>

#include <algorithm>

namespace pc {

namespace {

constexpr ULONG kStreamTag = 0x6d536350; // "PcSm"

} // namespace

CPortStream::CPortStream(CPortBase* port, ULONG pin, bool capture)
    : CUnknown(nullptr), m_port(port), m_pin(pin), m_capture(capture)
{
    NameObject(this, "WavePci port stream");
    KeInitializeSpinLock(&m_lock);
    KeInitializeDpc(&m_availableDpc, &CPortStream::MappingAvailableDpc, this);
}

CPortStream::~CPortStream()
{
    if (m_format) {
        ExFreePoolWithTag(m_format, kStreamTag);
    }
    // Gives back the reference Create took, which keeps the port alive as long as its stream.
    m_port->Unknown()->Release();
}

NTSTATUS CPortStream::Create(PMINIPORTWAVEPCI wave, CPortBase* port, ULONG pin,
                             const KSDATAFORMAT* format, CPortStream** out)
{
    *out = nullptr;
    // The pin must be below the descriptor's PinCount, as Pin answers null beyond it.
    const PCPIN_DESCRIPTOR* descriptor = port->Pin(pin);
    // Data flowing out of the filter is capture; any other direction is treated as render.
    const bool capture = descriptor->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
    CPortStream* stream = new (NonPagedPool, kStreamTag) CPortStream(port, pin, capture);
    if (stream == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The port is referenced before any path that can release the stream, because the destructor
    // gives that reference back. The stream's own AddRef makes the reference that Close, or a
    // failure below, drops.
    port->Unknown()->AddRef();
    stream->AddRef();
    // FormatSize covers the header and the format data behind it, so the caller's block must be
    // readable for that many bytes.
    stream->m_format = static_cast<PKSDATAFORMAT>(
        ExAllocatePoolWithTag(NonPagedPool, format->FormatSize, kStreamTag));
    if (stream->m_format == nullptr) {
        stream->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(stream->m_format, format, format->FormatSize);
    NTSTATUS status = wave->NewStream(&stream->m_stream, nullptr, NonPagedPool, stream, pin,
                                      capture, stream->m_format, &stream->m_dma, &stream->m_group);
    if (!NT_SUCCESS(status)) {
        stream->m_stream = nullptr;
        stream->Release();
        return status;
    }
    // The group is optional; through it the miniport's service requests arrive at RequestService.
    if (stream->m_group) {
        stream->m_group->AddMember(PSERVICESINK(stream));
    }
    *out = stream;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CPortStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    // Each interface is a separate base with its own pointer, so the cast must match the id asked
    // for. IUnknown shares the IPortWavePciStream pointer, which gives the object one identity.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPortWavePciStream)) {
        *object = PVOID(PPORTWAVEPCISTREAM(this));
    } else if (IsEqualGUID(iid, IID_IServiceSink)) {
        *object = PVOID(PSERVICESINK(this));
    } else {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    PUNKNOWN(*object)->AddRef();
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- the miniport's side

STDMETHODIMP_(NTSTATUS)
CPortStream::GetMapping(PVOID Tag, PPHYSICAL_ADDRESS PhysicalAddress, PVOID* VirtualAddress,
                        PULONG ByteCount, PULONG Flags)
{
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    for (const Piece& held : m_outstanding) {
        if (held.tag == Tag) {
            KeReleaseSpinLock(&m_lock, irql);
            sim::ReportViolation(sim::Rule::MappingTagInUse, "GetMapping",
                                 "tag %p already names a mapping the miniport holds", Tag);
        }
    }
    // A refusal in STOP, with nothing queued or with 64 mappings held is remembered in m_refused,
    // so that a later Submit or ReleaseMapping can offer a mapping again.
    if (m_state == KSSTATE_STOP || m_pending.empty() ||
        m_outstanding.size() >= kMaxOutstandingMappings) {
        m_refused = true;
        KeReleaseSpinLock(&m_lock, irql);
        return STATUS_NOT_FOUND;
    }
    // Pieces leave and are appended in queue order, so the front of m_outstanding is the oldest
    // mapping and the back the newest. RevokeAll and TerminatePacket rely on that.
    Piece piece = m_pending.front();
    m_pending.pop_front();
    piece.tag = Tag;
    m_outstanding.push_back(piece);
    PUCHAR address = piece.packet->data.data() + piece.offset;
    KeReleaseSpinLock(&m_lock, irql);
    *VirtualAddress = address;
    // The miniport works on the packet's own bytes, and the physical address is the same number as
    // the virtual one.
    PhysicalAddress->QuadPart = static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(address));
    *ByteCount = piece.bytes;
    *Flags = piece.last ? 1 : 0;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CPortStream::ReleaseMapping(PVOID Tag)
{
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    auto held = std::find_if(m_outstanding.begin(), m_outstanding.end(),
                             [Tag](const Piece& piece) { return piece.tag == Tag; });
    if (held == m_outstanding.end()) {
        KeReleaseSpinLock(&m_lock, irql);
        sim::ReportViolation(sim::Rule::MappingTagUnknown, "ReleaseMapping",
                             "tag %p names no mapping the miniport holds", Tag);
    }
    held->packet->released++;
    // Read before the erase: only a release from the full 64 can lift a refusal caused by the
    // limit. A refusal for an empty queue is answered by Submit instead.
    const bool wasFull = m_outstanding.size() >= kMaxOutstandingMappings;
    m_outstanding.erase(held);
    CompleteFinishedLocked();
    KeReleaseSpinLock(&m_lock, irql);
    if (wasFull) {
        OfferMappingIfRefused();
    }
    return STATUS_SUCCESS;
}

// The port completes the client's buffers in the order they came, each once
// every mapping of it is released.
void CPortStream::CompleteFinishedLocked()
{
    // The caller holds m_lock. The loop stops at the first unfinished packet, so a later one
    // released early waits its turn: if B is done while A still has a piece out, neither completes
    // until A does.
    while (!m_packets.empty()) {
        Packet* front = m_packets.front().get();
        const bool stillMapped =
            std::any_of(m_pending.begin(), m_pending.end(),
                        [front](const Piece& piece) { return piece.packet == front; });
        if (stillMapped || front->released < front->pieces) {
            return;
        }
        front->completedAt = KeQueryInterruptTime();
        m_completed.push_back(std::move(m_packets.front()));
        m_packets.pop_front();
    }
}

// Ends the packet the miniport works on: what it has not mapped yet is
// dropped, and the packet completes when its mappings are released.
STDMETHODIMP_(NTSTATUS) CPortStream::TerminatePacket()
{
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    // The newest mapping held tells which packet is being worked on; with none held it is the next
    // one to be mapped.
    Packet* current = !m_outstanding.empty() ? m_outstanding.back().packet
                      : !m_pending.empty()   ? m_pending.front().packet
                                             : nullptr;
    if (current == nullptr) {
        KeReleaseSpinLock(&m_lock, irql);
        return STATUS_UNSUCCESSFUL;
    }
    // Lowering the piece count keeps the completion test true to what was handed out. With 5
    // pieces, 2 of them mapped, 3 are dropped and the packet completes after 2 releases; with none
    // mapped it can complete at once.
    while (!m_pending.empty() && m_pending.front().packet == current) {
        m_pending.pop_front();
        current->pieces--;
    }
    CompleteFinishedLocked();
    KeReleaseSpinLock(&m_lock, irql);
    return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CPortStream::RequestService()
{
    m_stream->Service();
}

void CPortStream::OfferMappingIfRefused()
{
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    // Clearing the flag under the lock makes one refusal lead to at most one offer. The caller
    // must not hold m_lock, as it is taken here.
    const bool offer = m_refused && !m_pending.empty() && m_state != KSSTATE_STOP;
    if (offer) {
        m_refused = false;
    }
    KeReleaseSpinLock(&m_lock, irql);
    if (offer) {
        // The queued DPC owns a reference that MappingAvailableDpc drops. When the DPC is already
        // queued the insert fails and the extra reference is returned here.
        AddRef();
        if (!KeInsertQueueDpc(&m_availableDpc, nullptr, nullptr)) {
            Release();
        }
    }
}

// MappingAvailable runs at DISPATCH_LEVEL from a DPC, so that it never
// re-enters the miniport from inside one of its own port calls.
VOID NTAPI CPortStream::MappingAvailableDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    CPortStream* stream = static_cast<CPortStream*>(context);
    if (stream->m_stream) {
        stream->m_stream->MappingAvailable();
    }
    stream->Release();
}

// ---------------------------------------------------------------- the client's side

NTSTATUS CPortStream::SetState(KSSTATE target)
{
    PAGED_CODE();
    // States are passed one at a time, so STOP to RUN calls the miniport for ACQUIRE, PAUSE and
    // RUN. A refused step leaves the stream in the last state reached.
    while (m_state != target) {
        const KSSTATE next = static_cast<KSSTATE>(m_state < target ? m_state + 1 : m_state - 1);
        NTSTATUS status = m_stream->SetState(next);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // Recorded only after the miniport agrees, and before RevokeAll, so that GetMapping is
        // already refused while mappings are being revoked.
        m_state = next;
        if (next == KSSTATE_STOP) {
            RevokeAll();
        }
    }
    return STATUS_SUCCESS;
}

// Entering STOP cancels the client's buffers: the miniport gives back the
// mappings it holds (RevokeMappings, first to last tag), then every buffer
// completes as cancelled.
void CPortStream::RevokeAll()
{
    // The tags are copied under the lock, which is then released because the miniport may call
    // ReleaseMapping from inside RevokeMappings.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    const bool held = !m_outstanding.empty();
    PVOID first = held ? m_outstanding.front().tag : nullptr;
    PVOID last = held ? m_outstanding.back().tag : nullptr;
    KeReleaseSpinLock(&m_lock, irql);
    if (held) {
        ULONG revoked = 0;
        m_stream->RevokeMappings(first, last, &revoked);
    }
    irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    // Pieces hold plain pointers to packets, so both piece queues are emptied before the packets
    // pass to m_completed, where the client can take and free them.
    m_outstanding.clear();
    m_pending.clear();
    m_refused = false;
    for (auto& packet : m_packets) {
        packet->cancelled = true;
        packet->completedAt = KeQueryInterruptTime();
        m_completed.push_back(std::move(packet));
    }
    m_packets.clear();
    KeReleaseSpinLock(&m_lock, irql);
}

NTSTATUS CPortStream::SetFormat(const KSDATAFORMAT* format)
{
    // Copying first means a lack of memory is reported before the miniport changes anything. The
    // old format is freed only once the new one is accepted, so a refusal keeps it.
    PKSDATAFORMAT copy = static_cast<PKSDATAFORMAT>(
        ExAllocatePoolWithTag(NonPagedPool, format->FormatSize, kStreamTag));
    if (copy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(copy, format, format->FormatSize);
    NTSTATUS status = m_stream->SetFormat(copy);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(copy, kStreamTag);
        return status;
    }
    ExFreePoolWithTag(m_format, kStreamTag);
    m_format = copy;
    return STATUS_SUCCESS;
}

NTSTATUS CPortStream::Position(KSAUDIO_POSITION* position)
{
    ULONGLONG bytes = 0;
    NTSTATUS status = m_stream->GetPosition(&bytes);
    position->PlayOffset = bytes;
    // For render the write position is all bytes submitted so far: 8192 submitted and 4096 played
    // gives 4096 and 8192. Capture reports the device position for both.
    position->WriteOffset = m_capture ? bytes : m_submittedBytes;
    return status;
}

NTSTATUS CPortStream::NormalizedPosition(LONGLONG* time)
{
    ULONGLONG bytes = 0;
    NTSTATUS status = m_stream->GetPosition(&bytes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *time = static_cast<LONGLONG>(bytes);
    // The byte position goes in through the same variable the miniport converts in place.
    return m_stream->NormalizePhysicalPosition(time);
}

NTSTATUS CPortStream::Framing(KSALLOCATOR_FRAMING* framing)
{
    return m_stream->GetAllocatorFraming(framing);
}

NTSTATUS CPortStream::Submit(std::unique_ptr<Packet> packet, ULONG bytesPerMapping)
{
    if (m_state == KSSTATE_STOP) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const ULONG size = static_cast<ULONG>(packet->data.size());
    if (size == 0 || bytesPerMapping == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    // The last piece takes the remainder: 10000 bytes at 4096 per mapping become 4096, 4096 and
    // 1808, with only the third marked last.
    for (ULONG offset = 0; offset < size; offset += bytesPerMapping) {
        const ULONG bytes = std::min(bytesPerMapping, size - offset);
        m_pending.push_back({packet.get(), offset, bytes, offset + bytes == size, nullptr});
        packet->pieces++;
    }
    if (!m_capture) {
        m_submittedBytes += size;
    }
    // Moving the owner does not move the Packet, so the pointers in its pieces stay valid. Pieces
    // and packet are queued under one hold of the lock, so a piece cannot be mapped before its
    // packet is listed.
    m_packets.push_back(std::move(packet));
    KeReleaseSpinLock(&m_lock, irql);
    OfferMappingIfRefused();
    return STATUS_SUCCESS;
}

std::vector<std::unique_ptr<Packet>> CPortStream::TakeCompleted()
{
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    // Ownership of the finished packets passes to the caller, in completion order.
    std::vector<std::unique_ptr<Packet>> completed = std::move(m_completed);
    m_completed.clear();
    KeReleaseSpinLock(&m_lock, irql);
    return completed;
}

size_t CPortStream::OutstandingMappings()
{
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    const size_t count = m_outstanding.size();
    KeReleaseSpinLock(&m_lock, irql);
    return count;
}

size_t CPortStream::PendingMappings()
{
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_lock);
    const size_t count = m_pending.size();
    KeReleaseSpinLock(&m_lock, irql);
    return count;
}

// Steps the stream down to STOP, takes it off its service group and drops
// the miniport's stream; the client's reference goes last.
void CPortStream::Close()
{
    SetState(KSSTATE_STOP);
    if (m_group) {
        m_group->RemoveMember(PSERVICESINK(this));
        m_group->Release();
        m_group = nullptr;
    }
    if (m_dma) {
        m_dma->Release();
        m_dma = nullptr;
    }
    // Waits for a queued MappingAvailableDpc to finish before the miniport's stream is released
    // under it.
    KeFlushQueuedDpcs();
    PMINIPORTWAVEPCISTREAM stream = m_stream;
    m_stream = nullptr;
    stream->Release();
    // Create does not raise this count, so it must have been raised when the pin was opened.
    m_port->m_openPins[m_pin]--;
    // Drops the reference from Create and may destroy the object, so no member may be touched
    // after it.
    Release();
}

} // namespace pc

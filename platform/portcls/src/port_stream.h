// The WavePci port's side of one open pin: it owns the miniport's stream,
// steps it through the stream states, and hands the client's buffers to
// it as a queue of mappings (GetMapping, ReleaseMapping, RevokeMappings),
// completing a buffer once every mapping of it is released.
#pragma once

#include "port_base.h"

#include <deque>
#include <memory>
#include <vector>

namespace pc {

struct Packet
{
    uint32_t id = 0;
    std::vector<UCHAR> data;
    ULONG pieces = 0;
    ULONG released = 0;
    bool cancelled = false;
    ULONGLONG completedAt = 0; // interrupt time
};

class CPortStream : public IPortWavePciStream, public IServiceSink, public CUnknown
{
public:
    // Most mappings the miniport may hold at once; beyond it GetMapping
    // answers STATUS_NOT_FOUND until one is released.
    static constexpr size_t kMaxOutstandingMappings = 64;

    static NTSTATUS Create(PMINIPORTWAVEPCI wave, CPortBase* port, ULONG pin,
                           const KSDATAFORMAT* format, CPortStream** stream);

    DECLARE_STD_UNKNOWN();
    IMP_IPortWavePciStream;
    IMP_IServiceSink

        // The client's side, at PASSIVE_LEVEL.
        NTSTATUS
        SetState(KSSTATE target);
    KSSTATE State() const { return m_state; }
    NTSTATUS SetFormat(const KSDATAFORMAT* format);
    const KSDATAFORMAT* Format() const { return m_format; }
    NTSTATUS Position(KSAUDIO_POSITION* position);
    NTSTATUS NormalizedPosition(LONGLONG* time);
    NTSTATUS Framing(KSALLOCATOR_FRAMING* framing);
    NTSTATUS Submit(std::unique_ptr<Packet> packet, ULONG bytesPerMapping);
    std::vector<std::unique_ptr<Packet>> TakeCompleted();
    size_t OutstandingMappings();
    size_t PendingMappings();
    void Close();

    PMINIPORTWAVEPCISTREAM MiniportStream() const { return m_stream; }
    CPortBase* Port() const { return m_port; }
    ULONG PinId() const { return m_pin; }
    bool Capture() const { return m_capture; }

private:
    struct Piece
    {
        Packet* packet;
        ULONG offset;
        ULONG bytes;
        bool last;
        PVOID tag;
    };

    CPortStream(CPortBase* port, ULONG pin, bool capture);
    ~CPortStream() override;
    void RevokeAll();
    void CompleteFinishedLocked();
    void OfferMappingIfRefused();
    static VOID NTAPI MappingAvailableDpc(PKDPC, PVOID context, PVOID, PVOID);

    CPortBase* m_port;
    ULONG m_pin;
    bool m_capture;
    KSSTATE m_state = KSSTATE_STOP;
    PKSDATAFORMAT m_format = nullptr;
    PMINIPORTWAVEPCISTREAM m_stream = nullptr;
    PDMACHANNEL m_dma = nullptr;
    PSERVICEGROUP m_group = nullptr;
    ULONGLONG m_submittedBytes = 0;

    KSPIN_LOCK m_lock;
    KDPC m_availableDpc;
    bool m_refused = false; // a GetMapping was turned down since the last offer
    std::deque<std::unique_ptr<Packet>> m_packets;
    std::deque<Piece> m_pending;
    std::deque<Piece> m_outstanding;
    std::vector<std::unique_ptr<Packet>> m_completed;
};

} // namespace pc

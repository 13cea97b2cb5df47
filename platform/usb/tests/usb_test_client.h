// A tiny client driver for the bus's own tests: it sends URBs to the
// device's physical device object with IofCallDriver, synchronously as a
// function driver's control path does, or as transfers that may resubmit
// themselves from their completion routine.
#pragma once

#include "usb_surface_probe.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace usbtest {

// Waits without a time-out when the request pends.
NTSTATUS CallSync(PDEVICE_OBJECT pdo, PURB urb);

// The configuration descriptor, read whole.
std::vector<UCHAR> ReadConfiguration(PDEVICE_OBJECT pdo);

class CTransfer
{
public:
    // An isochronous transfer of `packets` packets of `packetBytes` bytes.
    CTransfer(PDEVICE_OBJECT pdo, USBD_PIPE_HANDLE pipe, bool in, ULONG packets, ULONG packetBytes,
              ULONG extra = 0);
    ~CTransfer();

    NTSTATUS Submit();
    PIRP Irp() const { return m_irp; }
    PURB Urb() { return reinterpret_cast<PURB>(m_urb.data()); }
    std::vector<UCHAR>& Buffer() { return m_buffer; }

    // Called from the completion routine; returning true resubmits.
    std::function<bool(CTransfer&)> onComplete;

    std::atomic<int> completions{0};
    NTSTATUS lastStatus = STATUS_PENDING;
    KIRQL completionIrql = PASSIVE_LEVEL;
    std::thread::id completionThread;
    bool completedInsideCall = false;

private:
    static NTSTATUS Completion(PDEVICE_OBJECT, PIRP irp, PVOID context);
    void Fill();

    PDEVICE_OBJECT m_pdo;
    USBD_PIPE_HANDLE m_pipe;
    bool m_in;
    ULONG m_packets;
    ULONG m_packetBytes;
    ULONG m_extra;
    PIRP m_irp;
    std::vector<UCHAR> m_urb;
    std::vector<UCHAR> m_buffer;
    std::atomic<bool> m_inCall{false};
};

} // namespace usbtest

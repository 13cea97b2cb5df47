// The bus below the simulated device: it takes URBs, answers control
// requests at once, keeps isochronous and interrupt transfers queued on
// their pipes and runs them one packet per 1-ms frame. It knows requests
// only as opaque pointers; the physical device object completes them.
#pragma once

#include "audio_device.h"

#include <sim/usb_device.h>

#include <usb.h>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace usb {

// A queued request the bus completes later: the request, its status and
// the NTSTATUS for it.
struct Completion
{
    void* request;
    NTSTATUS status;
};

NTSTATUS NtStatusFor(USBD_STATUS status);

// All state of the bus and its device, under one lock.
class CHostController
{
public:
    // Runs the URB. Returns STATUS_PENDING when `request` was queued; any
    // other status when the URB is done (its Hdr.Status set).
    NTSTATUS Submit(PURB urb, void* request, std::vector<Completion>& done);

    // Removes a queued request; false when it is not queued (any more).
    bool Remove(void* request);

    // Runs the frame after the last one run; its end has passed.
    void RunNextFrame(std::vector<Completion>& done);
    ULONG LastFrameRun() const { return m_lastFrameRun; }

    // Takes a finished request from its cancellation: true when the bus
    // may complete it; false when a cancellation already owns it, which
    // then finds it with Remove.
    void SetClaim(bool (*claim)(void* request)) { m_claim = claim; }

    void Plug(ULONG nowFrame);
    void Unplug(std::vector<Completion>& done);
    // Back to power-on; queued requests are forgotten.
    void Reset();

    bool Plugged() const { return m_plugged; }
    bool Present() const { return m_plugged && !m_gone; }
    CAudioDevice& Device() { return *m_device; }
    sim::UsbAudioDeviceState State() const;
    std::vector<sim::UsbControlRecord> ControlLog() const { return m_controlLog; }
    std::vector<std::vector<ULONG>> PlaybackPacketLengths() const { return m_playbackPackets; }
    void CollectProblems(std::vector<std::string>& problems) const;

    // Request-level faults.
    void FailRequests(sim::UsbRequestKind kind, USBD_STATUS status, uint32_t count);
    void ClearFaults();

private:
    struct Pipe;
    struct Transfer
    {
        void* request;
        PURB urb;
        Pipe* pipe;
        ULONG startFrame;
        ULONG nextPacket;
    };
    struct Pipe
    {
        UCHAR interfaceNumber;
        UCHAR endpoint;
        USBD_PIPE_TYPE type;
        USHORT maxPacketSize;
        UCHAR interval;
        bool scheduled; // an ASAP transfer ran since the pipe opened or was reset
        ULONG nextFrame;
        std::deque<Transfer> queue;
    };
    struct RequestFault
    {
        sim::UsbRequestKind kind;
        USBD_STATUS status;
        uint32_t count;
    };

    bool TakeFault(sim::UsbRequestKind kind, USBD_STATUS& status);
    USBD_STATUS Run(PURB urb, void* request, bool& queued, std::vector<Completion>& done);
    USBD_STATUS GetDescriptor(PURB urb);
    USBD_STATUS SelectConfiguration(PURB urb, std::vector<Completion>& done);
    USBD_STATUS SelectInterface(PURB urb, std::vector<Completion>& done);
    USBD_STATUS FillInterface(PUSBD_INTERFACE_INFORMATION info, ULONG room);
    USBD_STATUS ClassRequest(PURB urb);
    USBD_STATUS PipeRequest(PURB urb, std::vector<Completion>& done);
    USBD_STATUS QueueIsoch(PURB urb, void* request);
    USBD_STATUS QueueInterrupt(PURB urb, void* request, bool& queued);
    Pipe* FindPipe(USBD_PIPE_HANDLE handle);
    void ClosePipes(int interfaceNumber, USBD_STATUS status, std::vector<Completion>& done);
    void Finish(const Transfer& transfer, USBD_STATUS status, std::vector<Completion>& done);
    void RunPacket(Transfer& transfer, ULONG packet, bool late);
    void Log(PURB urb, UCHAR request, USHORT value, USHORT index, const void* data, ULONG length,
             USBD_STATUS status);

    std::unique_ptr<CAudioDevice> m_device = std::make_unique<CAudioDevice>();
    bool m_plugged = false;
    bool m_gone = false;
    ULONG m_lastFrameRun = 0;
    // Handles are addresses of these records: never dereferenced from a
    // client's value, only compared.
    std::unique_ptr<int> m_configurationHandle;
    int m_interfaceHandles[kInterfaceCount] = {};
    std::list<Pipe> m_pipes;
    std::vector<Transfer> m_cancelling; // finished while their cancellation runs
    bool (*m_claim)(void* request) = nullptr;
    std::vector<RequestFault> m_faults;
    std::vector<sim::UsbControlRecord> m_controlLog;
    std::vector<std::vector<ULONG>> m_playbackPackets;
};

// The one bus of the machine and its lock.
std::mutex& BusLock();
CHostController& Bus();

} // namespace usb

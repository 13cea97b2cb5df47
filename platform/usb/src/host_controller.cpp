#include "host_controller.h"

#include "device_descriptors.h"

#include <usbdlib.h>
#include <usbioctl.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace usb {
namespace {

constexpr UCHAR kHidReportDescriptorType = 0x22;
constexpr ULONG kMaxIsochPackets = 255; // full speed

using sim::UsbRequestKind;

// The client's buffer of a transfer. MDL-described buffers need the I/O
// manager's MDL mapping, which the stand-in does not have yet.
UCHAR* ClientBuffer(PVOID buffer, PMDL mdl, ULONG length, USBD_STATUS& status)
{
    status = USBD_STATUS_SUCCESS;
    if (buffer == nullptr && (mdl != nullptr || length != 0)) {
        status = USBD_STATUS_INVALID_PARAMETER;
    }
    return static_cast<UCHAR*>(buffer);
}

const USB_INTERFACE_DESCRIPTOR* FindInterface(const std::vector<UCHAR>& configuration, UCHAR number,
                                              UCHAR alternate)
{
    for (size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2;
         at += configuration[at]) {
        const auto* descriptor =
            reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(&configuration[at]);
        if (descriptor->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE &&
            descriptor->bInterfaceNumber == number && descriptor->bAlternateSetting == alternate) {
            return descriptor;
        }
    }
    return nullptr;
}

// The endpoints that follow an interface descriptor, up to the next one.
std::vector<const USB_ENDPOINT_DESCRIPTOR*> EndpointsOf(const std::vector<UCHAR>& configuration,
                                                        const USB_INTERFACE_DESCRIPTOR* interface)
{
    std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints;
    size_t at =
        static_cast<size_t>(reinterpret_cast<const UCHAR*>(interface) - configuration.data()) +
        interface->bLength;
    for (; at + 2 <= configuration.size() && configuration[at] >= 2; at += configuration[at]) {
        const UCHAR type = configuration[at + 1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            break;
        }
        if (type == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            endpoints.push_back(
                reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(&configuration[at]));
        }
    }
    return endpoints;
}

} // namespace

NTSTATUS NtStatusFor(USBD_STATUS status)
{
    switch (status) {
    case USBD_STATUS_SUCCESS: return STATUS_SUCCESS;
    case USBD_STATUS_CANCELED: return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE: return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_BAD_START_FRAME: return STATUS_INVALID_PARAMETER;
    case USBD_STATUS_INSUFFICIENT_RESOURCES: return STATUS_INSUFFICIENT_RESOURCES;
    case USBD_STATUS_NOT_SUPPORTED: return STATUS_NOT_SUPPORTED;
    case USBD_STATUS_ERROR_BUSY: return STATUS_DEVICE_BUSY;
    default: return USBD_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS CHostController::Submit(PURB urb, void* request, std::vector<Completion>& done)
{
    if (urb == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    bool queued = false;
    const USBD_STATUS status = Run(urb, request, queued, done);
    if (queued) {
        urb->UrbHeader.Status = USBD_STATUS_PENDING;
        return STATUS_PENDING;
    }
    urb->UrbHeader.Status = status;
    return NtStatusFor(status);
}

bool CHostController::TakeFault(UsbRequestKind kind, USBD_STATUS& status)
{
    for (auto fault = m_faults.begin(); fault != m_faults.end(); ++fault) {
        if (fault->kind == kind) {
            status = fault->status;
            if (--fault->count == 0) {
                m_faults.erase(fault);
            }
            return true;
        }
    }
    return false;
}

USBD_STATUS CHostController::Run(PURB urb, void* request, bool& queued,
                                 std::vector<Completion>& done)
{
    if (!Present()) {
        return USBD_STATUS_DEVICE_GONE;
    }
    USBD_STATUS fault = USBD_STATUS_SUCCESS;
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT: {
        const UCHAR type = urb->UrbControlDescriptorRequest.DescriptorType;
        const UsbRequestKind kind = type == USB_DEVICE_DESCRIPTOR_TYPE
                                        ? UsbRequestKind::DeviceDescriptor
                                        : UsbRequestKind::ConfigurationDescriptor;
        return TakeFault(kind, fault) ? fault : GetDescriptor(urb);
    }
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return TakeFault(UsbRequestKind::SelectConfiguration, fault)
                   ? fault
                   : SelectConfiguration(urb, done);
    case URB_FUNCTION_SELECT_INTERFACE:
        return TakeFault(UsbRequestKind::SelectInterface, fault) ? fault
                                                                 : SelectInterface(urb, done);
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
        return TakeFault(UsbRequestKind::ClassRequest, fault) ? fault : ClassRequest(urb);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_SYNC_RESET_PIPE:
    case URB_FUNCTION_SYNC_CLEAR_STALL:
        return TakeFault(UsbRequestKind::PipeRequest, fault) ? fault : PipeRequest(urb, done);
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
        urb->UrbGetCurrentFrameNumber.FrameNumber = m_lastFrameRun + 1;
        return USBD_STATUS_SUCCESS;
    case URB_FUNCTION_ISOCH_TRANSFER: {
        const bool in = urb->UrbIsochronousTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN;
        if (TakeFault(in ? UsbRequestKind::IsochIn : UsbRequestKind::IsochOut, fault)) {
            return fault;
        }
        const USBD_STATUS status = QueueIsoch(urb, request);
        queued = status == USBD_STATUS_PENDING;
        return status;
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: return QueueInterrupt(urb, request, queued);
    default: return USBD_STATUS_INVALID_URB_FUNCTION;
    }
}

USBD_STATUS CHostController::GetDescriptor(PURB urb)
{
    auto& r = urb->UrbControlDescriptorRequest;
    USBD_STATUS status;
    UCHAR* buffer =
        ClientBuffer(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, status);
    if (status != USBD_STATUS_SUCCESS) {
        return status;
    }
    ULONG length = r.TransferBufferLength;
    if (urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE) {
        status = m_device->GetDescriptor(r.DescriptorType, r.Index, buffer, length);
    } else if (urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE &&
               r.DescriptorType == kHidReportDescriptorType) {
        const std::vector<UCHAR> report = HidReportDescriptorBytes();
        length = std::min<ULONG>(length, static_cast<ULONG>(report.size()));
        std::memcpy(buffer, report.data(), length);
        status = USBD_STATUS_SUCCESS;
    } else {
        length = 0;
        status = USBD_STATUS_STALL_PID;
    }
    r.TransferBufferLength = length;
    Log(urb, USB_REQUEST_GET_DESCRIPTOR,
        USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(r.DescriptorType, r.Index), r.LanguageId, buffer, length,
        status);
    return status;
}

USBD_STATUS CHostController::FillInterface(PUSBD_INTERFACE_INFORMATION info, ULONG room)
{
    const std::vector<UCHAR> configuration = ConfigurationDescriptorBytes();
    const USB_INTERFACE_DESCRIPTOR* descriptor =
        FindInterface(configuration, info->InterfaceNumber, info->AlternateSetting);
    if (descriptor == nullptr) {
        return USBD_STATUS_INTERFACE_NOT_FOUND;
    }
    const std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints =
        EndpointsOf(configuration, descriptor);
    if (room < info->Length || info->Length < GET_USBD_INTERFACE_SIZE(endpoints.size())) {
        return USBD_STATUS_BUFFER_TOO_SMALL;
    }
    info->Class = descriptor->bInterfaceClass;
    info->SubClass = descriptor->bInterfaceSubClass;
    info->Protocol = descriptor->bInterfaceProtocol;
    info->InterfaceHandle = &m_interfaceHandles[info->InterfaceNumber];
    info->NumberOfPipes = static_cast<ULONG>(endpoints.size());
    for (size_t i = 0; i < endpoints.size(); ++i) {
        const USB_ENDPOINT_DESCRIPTOR* endpoint = endpoints[i];
        Pipe& pipe = m_pipes.emplace_back();
        pipe.interfaceNumber = info->InterfaceNumber;
        pipe.endpoint = endpoint->bEndpointAddress;
        pipe.type = static_cast<USBD_PIPE_TYPE>(endpoint->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        pipe.maxPacketSize = endpoint->wMaxPacketSize;
        pipe.interval = endpoint->bInterval;
        pipe.scheduled = false;
        pipe.nextFrame = 0;
        USBD_PIPE_INFORMATION& out = info->Pipes[i];
        out.MaximumPacketSize = pipe.maxPacketSize;
        out.EndpointAddress = pipe.endpoint;
        out.Interval = pipe.interval;
        out.PipeType = pipe.type;
        out.PipeHandle = &pipe;
    }
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS CHostController::SelectConfiguration(PURB urb, std::vector<Completion>& done)
{
    auto& r = urb->UrbSelectConfiguration;
    PUSB_CONFIGURATION_DESCRIPTOR configuration = r.ConfigurationDescriptor;
    ClosePipes(-1, USBD_STATUS_CANCELED, done);
    m_configurationHandle.reset();
    if (configuration == nullptr) {
        const USBD_STATUS status = m_device->SetConfiguration(0);
        Log(urb, USB_REQUEST_SET_CONFIGURATION, 0, 0, nullptr, 0, status);
        return status;
    }
    const size_t header = FIELD_OFFSET(struct _URB_SELECT_CONFIGURATION, Interface);
    if (urb->UrbHeader.Length < header) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    USBD_STATUS status = m_device->SetConfiguration(configuration->bConfigurationValue);
    Log(urb, USB_REQUEST_SET_CONFIGURATION, configuration->bConfigurationValue, 0, nullptr, 0,
        status);
    auto* at = reinterpret_cast<UCHAR*>(&r.Interface);
    const UCHAR* end = reinterpret_cast<UCHAR*>(urb) + urb->UrbHeader.Length;
    for (UCHAR i = 0; USBD_SUCCESS(status) && i < configuration->bNumInterfaces; ++i) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        if (at + GET_USBD_INTERFACE_SIZE(0) > end || info->Length == 0) {
            status = USBD_STATUS_BUFFER_TOO_SMALL;
            break;
        }
        status = FillInterface(info, static_cast<ULONG>(end - at));
        if (USBD_SUCCESS(status) && info->AlternateSetting != 0) {
            status = m_device->SetInterface(info->InterfaceNumber, info->AlternateSetting);
        }
        at += info->Length;
    }
    if (!USBD_SUCCESS(status)) {
        ClosePipes(-1, USBD_STATUS_CANCELED, done);
        m_device->SetConfiguration(0);
        return status;
    }
    m_configurationHandle = std::make_unique<int>(0);
    r.ConfigurationHandle = m_configurationHandle.get();
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS CHostController::SelectInterface(PURB urb, std::vector<Completion>& done)
{
    auto& r = urb->UrbSelectInterface;
    const size_t header = FIELD_OFFSET(struct _URB_SELECT_INTERFACE, Interface);
    if (m_configurationHandle == nullptr || r.ConfigurationHandle != m_configurationHandle.get()) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    if (urb->UrbHeader.Length < header + GET_USBD_INTERFACE_SIZE(0)) {
        return USBD_STATUS_BUFFER_TOO_SMALL;
    }
    PUSBD_INTERFACE_INFORMATION info = &r.Interface;
    const USBD_STATUS status =
        m_device->SetInterface(info->InterfaceNumber, info->AlternateSetting);
    Log(urb, USB_REQUEST_SET_INTERFACE, info->AlternateSetting, info->InterfaceNumber, nullptr, 0,
        status);
    if (!USBD_SUCCESS(status)) {
        return status;
    }
    ClosePipes(info->InterfaceNumber, USBD_STATUS_CANCELED, done);
    return FillInterface(info, static_cast<ULONG>(urb->UrbHeader.Length - header));
}

USBD_STATUS CHostController::ClassRequest(PURB urb)
{
    auto& r = urb->UrbControlVendorClassRequest;
    USBD_STATUS status;
    UCHAR* buffer =
        ClientBuffer(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, status);
    if (status != USBD_STATUS_SUCCESS) {
        return status;
    }
    const bool in = r.TransferFlags & USBD_TRANSFER_DIRECTION_IN;
    const std::vector<UCHAR> sent(buffer, buffer + (in ? 0 : r.TransferBufferLength));
    ULONG length = r.TransferBufferLength;
    status = m_device->ClassRequest(urb->UrbHeader.Function == URB_FUNCTION_CLASS_ENDPOINT, in,
                                    r.Request, r.Value, r.Index, buffer, length);
    r.TransferBufferLength = length;
    if (in) {
        Log(urb, r.Request, r.Value, r.Index, buffer, length, status);
    } else {
        Log(urb, r.Request, r.Value, r.Index, sent.data(), static_cast<ULONG>(sent.size()), status);
    }
    return status;
}

CHostController::Pipe* CHostController::FindPipe(USBD_PIPE_HANDLE handle)
{
    for (Pipe& pipe : m_pipes) {
        if (&pipe == handle) {
            return &pipe;
        }
    }
    return nullptr;
}

USBD_STATUS CHostController::PipeRequest(PURB urb, std::vector<Completion>& done)
{
    Pipe* pipe = FindPipe(urb->UrbPipeRequest.PipeHandle);
    if (pipe == nullptr) {
        return USBD_STATUS_INVALID_PIPE_HANDLE;
    }
    if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
        for (const Transfer& transfer : pipe->queue) {
            Finish(transfer, USBD_STATUS_CANCELED, done);
        }
        pipe->queue.clear();
        return USBD_STATUS_SUCCESS;
    }
    // A reset with transfers still queued would pull the schedule from
    // under them; the client aborts first.
    if (!pipe->queue.empty()) {
        return USBD_STATUS_ERROR_BUSY;
    }
    pipe->scheduled = false;
    return USBD_STATUS_SUCCESS;
}

void CHostController::ClosePipes(int interfaceNumber, USBD_STATUS status,
                                 std::vector<Completion>& done)
{
    for (auto pipe = m_pipes.begin(); pipe != m_pipes.end();) {
        if (interfaceNumber >= 0 && pipe->interfaceNumber != interfaceNumber) {
            ++pipe;
            continue;
        }
        for (const Transfer& transfer : pipe->queue) {
            Finish(transfer, status, done);
        }
        pipe = m_pipes.erase(pipe);
    }
}

USBD_STATUS CHostController::QueueIsoch(PURB urb, void* request)
{
    auto& r = urb->UrbIsochronousTransfer;
    Pipe* pipe = FindPipe(r.PipeHandle);
    if (pipe == nullptr) {
        return USBD_STATUS_INVALID_PIPE_HANDLE;
    }
    const bool in = r.TransferFlags & USBD_TRANSFER_DIRECTION_IN;
    const ULONG packets = r.NumberOfPackets;
    if (pipe->type != UsbdPipeTypeIsochronous ||
        in != (USB_ENDPOINT_DIRECTION_IN(pipe->endpoint) != 0) || packets == 0 ||
        packets > kMaxIsochPackets ||
        urb->UrbHeader.Length < sizeof(struct _URB_ISOCH_TRANSFER) +
                                    (packets - 1) * sizeof(USBD_ISO_PACKET_DESCRIPTOR)) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    USBD_STATUS status;
    ClientBuffer(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, status);
    if (status != USBD_STATUS_SUCCESS) {
        return status;
    }
    for (ULONG i = 0; i < packets; ++i) {
        const ULONG offset = r.IsoPacket[i].Offset;
        const ULONG end = i + 1 < packets ? r.IsoPacket[i + 1].Offset : r.TransferBufferLength;
        if (end < offset || end > r.TransferBufferLength ||
            (!in && end - offset > pipe->maxPacketSize)) {
            return USBD_STATUS_INVALID_PARAMETER;
        }
    }
    const ULONG nextFrame = m_lastFrameRun + 1;
    ULONG start;
    if (r.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
        start = pipe->scheduled ? pipe->nextFrame : nextFrame;
    } else {
        start = r.StartFrame;
        if (static_cast<LONG>(start - nextFrame) < 0 ||
            start - nextFrame >= USBD_ISO_START_FRAME_RANGE) {
            return USBD_STATUS_BAD_START_FRAME;
        }
    }
    pipe->scheduled = true;
    pipe->nextFrame = start + packets;
    r.StartFrame = start;
    r.ErrorCount = 0;
    for (ULONG i = 0; i < packets; ++i) {
        r.IsoPacket[i].Status = USBD_STATUS_NOT_ACCESSED;
        if (in) {
            r.IsoPacket[i].Length = 0;
        }
    }
    pipe->queue.push_back({request, urb, pipe, start, 0});
    return USBD_STATUS_PENDING;
}

USBD_STATUS CHostController::QueueInterrupt(PURB urb, void* request, bool& queued)
{
    auto& r = urb->UrbBulkOrInterruptTransfer;
    Pipe* pipe = FindPipe(r.PipeHandle);
    if (pipe == nullptr) {
        return USBD_STATUS_INVALID_PIPE_HANDLE;
    }
    if (pipe->type != UsbdPipeTypeInterrupt) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    if (!USB_ENDPOINT_DIRECTION_IN(pipe->endpoint)) {
        // The device takes its register commands at once.
        USBD_STATUS status;
        const UCHAR* report =
            ClientBuffer(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, status);
        if (status == USBD_STATUS_SUCCESS) {
            m_device->Firmware().TakeOutputReport(report, r.TransferBufferLength);
        }
        return status;
    }
    // The device has nothing to report: an input transfer waits until it
    // is cancelled, aborted or the device goes.
    pipe->queue.push_back({request, urb, pipe, 0, 0});
    queued = true;
    return USBD_STATUS_PENDING;
}

void CHostController::Finish(const Transfer& transfer, USBD_STATUS status,
                             std::vector<Completion>& done)
{
    transfer.urb->UrbHeader.Status = status;
    if (m_claim == nullptr || m_claim(transfer.request)) {
        done.push_back({transfer.request, NtStatusFor(status)});
    } else {
        m_cancelling.push_back(transfer);
    }
}

bool CHostController::Remove(void* request)
{
    for (auto transfer = m_cancelling.begin(); transfer != m_cancelling.end(); ++transfer) {
        if (transfer->request == request) {
            m_cancelling.erase(transfer);
            return true;
        }
    }
    for (Pipe& pipe : m_pipes) {
        for (auto transfer = pipe.queue.begin(); transfer != pipe.queue.end(); ++transfer) {
            if (transfer->request == request) {
                transfer->urb->UrbHeader.Status = USBD_STATUS_CANCELED;
                pipe.queue.erase(transfer);
                return true;
            }
        }
    }
    return false;
}

void CHostController::RunPacket(Transfer& transfer, ULONG packet, bool late)
{
    auto& r = transfer.urb->UrbIsochronousTransfer;
    USBD_ISO_PACKET_DESCRIPTOR& descriptor = r.IsoPacket[packet];
    const ULONG end =
        packet + 1 < r.NumberOfPackets ? r.IsoPacket[packet + 1].Offset : r.TransferBufferLength;
    UCHAR* data = static_cast<UCHAR*>(r.TransferBuffer) + descriptor.Offset;
    const bool in = USB_ENDPOINT_DIRECTION_IN(transfer.pipe->endpoint);
    if (!in) {
        if (packet == 0) {
            m_playbackPackets.emplace_back();
        }
        m_playbackPackets.back().push_back(end - descriptor.Offset);
    }
    USBD_STATUS status;
    if (late) {
        status = USBD_STATUS_ISO_NA_LATE_USBPORT;
    } else if (in) {
        ULONG length = 0;
        status = m_device->ProduceInput(data, end - descriptor.Offset, length);
        descriptor.Length = length;
    } else {
        status = m_device->ConsumeOutput(data, end - descriptor.Offset);
    }
    descriptor.Status = status;
    if (!USBD_SUCCESS(status)) {
        ++r.ErrorCount;
    }
}

void CHostController::RunNextFrame(std::vector<Completion>& done)
{
    // Within a frame output pipes go before input pipes, so a loopback of
    // delay 0 is same-frame.
    const ULONG frame = ++m_lastFrameRun;
    if (Present()) {
        for (bool inputs : {false, true}) {
            for (Pipe& pipe : m_pipes) {
                if (pipe.type != UsbdPipeTypeIsochronous ||
                    inputs != static_cast<bool>(USB_ENDPOINT_DIRECTION_IN(pipe.endpoint))) {
                    continue;
                }
                while (!pipe.queue.empty()) {
                    Transfer& transfer = pipe.queue.front();
                    auto& r = transfer.urb->UrbIsochronousTransfer;
                    bool ranThisFrame = false;
                    while (transfer.nextPacket < r.NumberOfPackets &&
                           static_cast<LONG>(transfer.startFrame + transfer.nextPacket - frame) <=
                               0) {
                        const bool late = transfer.startFrame + transfer.nextPacket != frame;
                        RunPacket(transfer, transfer.nextPacket++, late);
                        ranThisFrame = ranThisFrame || !late;
                    }
                    if (transfer.nextPacket < r.NumberOfPackets) {
                        break;
                    }
                    if (inputs) {
                        ULONG total = 0;
                        for (ULONG i = 0; i < r.NumberOfPackets; ++i) {
                            total += r.IsoPacket[i].Length;
                        }
                        r.TransferBufferLength = total;
                    }
                    Finish(transfer, USBD_STATUS_SUCCESS, done);
                    pipe.queue.pop_front();
                    if (ranThisFrame) {
                        break; // one packet per pipe and frame
                    }
                }
            }
        }
    }
}

void CHostController::Plug(ULONG nowFrame)
{
    m_device = std::make_unique<CAudioDevice>();
    m_plugged = true;
    m_gone = false;
    m_lastFrameRun = nowFrame;
}

void CHostController::Unplug(std::vector<Completion>& done)
{
    ClosePipes(-1, USBD_STATUS_DEVICE_GONE, done);
    m_configurationHandle.reset();
    m_gone = true;
}

void CHostController::Reset()
{
    m_device = std::make_unique<CAudioDevice>();
    m_plugged = false;
    m_gone = false;
    m_lastFrameRun = 0;
    m_configurationHandle.reset();
    m_pipes.clear();
    m_cancelling.clear();
    m_faults.clear();
    m_controlLog.clear();
    m_playbackPackets.clear();
}

sim::UsbAudioDeviceState CHostController::State() const
{
    sim::UsbAudioDeviceState state;
    state.configuration = m_device->Configuration();
    for (UCHAR i = 0; i < kInterfaceCount; ++i) {
        state.alternate[i] = m_device->Alternate(i);
    }
    state.clockRate = m_device->ClockRate();
    state.playbackRate = m_device->EndpointRate(kPlaybackEndpoint);
    state.captureRate = m_device->EndpointRate(kCaptureEndpoint);
    for (const Pipe& pipe : m_pipes) {
        const auto count = static_cast<ULONG>(pipe.queue.size());
        (pipe.endpoint == kCaptureEndpoint    ? state.pendingCapture
         : pipe.endpoint == kPlaybackEndpoint ? state.pendingPlayback
                                              : state.pendingOther) += count;
    }
    state.inputFrames = m_device->InputFrames();
    state.outputFrames = m_device->OutputFrames();
    return state;
}

void CHostController::CollectProblems(std::vector<std::string>& problems) const
{
    if (!m_cancelling.empty()) {
        problems.push_back("usb: " + std::to_string(m_cancelling.size()) +
                           " cancelled transfer(s) never completed");
    }
    for (const Pipe& pipe : m_pipes) {
        if (!pipe.queue.empty()) {
            char endpoint[8];
            std::snprintf(endpoint, sizeof(endpoint), "0x%02X", pipe.endpoint);
            problems.push_back("usb: " + std::to_string(pipe.queue.size()) +
                               " transfer(s) still pending on endpoint " + endpoint);
        }
    }
    if (Present() && m_device->Configuration() != 0) {
        for (UCHAR i : {kCaptureInterface, kPlaybackInterface}) {
            if (m_device->Alternate(i) != 0) {
                problems.push_back("usb: streaming alternate " +
                                   std::to_string(m_device->Alternate(i)) + " of interface " +
                                   std::to_string(i) + " left selected");
            }
        }
    }
}

void CHostController::FailRequests(UsbRequestKind kind, USBD_STATUS status, uint32_t count)
{
    m_faults.push_back({kind, status, count});
}

void CHostController::ClearFaults()
{
    m_faults.clear();
}

void CHostController::Log(PURB urb, UCHAR request, USHORT value, USHORT index, const void* data,
                          ULONG length, USBD_STATUS status)
{
    const auto* bytes = static_cast<const UCHAR*>(data);
    m_controlLog.push_back({urb->UrbHeader.Function, request, value, index,
                            std::vector<UCHAR>(bytes, bytes + (data ? length : 0)), status});
}

std::mutex& BusLock()
{
    static std::mutex lock;
    return lock;
}

CHostController& Bus()
{
    static CHostController bus;
    return bus;
}

} // namespace usb

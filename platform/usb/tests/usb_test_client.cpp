#include "usb_test_client.h"

namespace usbtest {

NTSTATUS CallSync(PDEVICE_OBJECT pdo, PURB urb)
{
    KEVENT done;
    IO_STATUS_BLOCK ioStatus = {};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, pdo, NULL, 0, NULL, 0,
                                             TRUE, &done, &ioStatus);
    if (irp == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NTSTATUS status = IofCallDriver(pdo, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
        status = ioStatus.Status;
    }
    return status;
}

std::vector<UCHAR> ReadConfiguration(PDEVICE_OBJECT pdo)
{
    URB urb;
    USB_CONFIGURATION_DESCRIPTOR header = {};
    ProbeBuildDescriptorRequest(&urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, &header, sizeof(header));
    if (!NT_SUCCESS(CallSync(pdo, &urb))) {
        return {};
    }
    std::vector<UCHAR> whole(header.wTotalLength);
    ProbeBuildDescriptorRequest(&urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, whole.data(),
                                static_cast<ULONG>(whole.size()));
    if (!NT_SUCCESS(CallSync(pdo, &urb))) {
        return {};
    }
    whole.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
    return whole;
}

CTransfer::CTransfer(PDEVICE_OBJECT pdo, USBD_PIPE_HANDLE pipe, bool in, ULONG packets,
                     ULONG packetBytes, ULONG extra)
    : m_pdo(pdo), m_pipe(pipe), m_in(in), m_packets(packets), m_packetBytes(packetBytes),
      m_extra(extra), m_irp(IoAllocateIrp(pdo->StackSize + 1, FALSE)),
      m_urb(GET_ISO_URB_SIZE(packets)), m_buffer(packets * packetBytes + extra)
{
}

CTransfer::~CTransfer()
{
    IoFreeIrp(m_irp);
}

void CTransfer::Fill()
{
    ProbeBuildIsochTransfer(Urb(), m_pipe, m_in, m_packets, m_packetBytes, m_extra,
                            m_buffer.data());
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(m_irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = Urb();
    IoSetCompletionRoutineEx(m_pdo, m_irp, &CTransfer::Completion, this, TRUE, TRUE, TRUE);
}

NTSTATUS CTransfer::Submit()
{
    IoReuseIrp(m_irp, STATUS_PENDING);
    Fill();
    m_inCall = true;
    const NTSTATUS status = IofCallDriver(m_pdo, m_irp);
    m_inCall = false;
    return status;
}

NTSTATUS CTransfer::Completion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* self = static_cast<CTransfer*>(context);
    self->lastStatus = irp->IoStatus.Status;
    self->completionIrql = KeGetCurrentIrql();
    self->completionThread = std::this_thread::get_id();
    self->completedInsideCall = self->m_inCall;
    ++self->completions;
    // Resubmitted from its own completion, as a streaming driver does:
    // the next location is set up again, the packet is not reused.
    if (self->onComplete && self->onComplete(*self)) {
        self->Fill();
        IofCallDriver(self->m_pdo, irp);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace usbtest

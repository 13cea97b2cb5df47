// Alternate settings of the streaming interfaces: the streaming ones
// before every start, the zero-bandwidth ones after every stop.

#include "USBdrv/PoolTags.h"
#include "USBdrv/usb/UsbStream.h"

namespace {

constexpr UCHAR kFallbackInterface = 1;
constexpr UCHAR kCaptureInterface = 2;
constexpr UCHAR kPlaybackInterface = 3;

NTSTATUS FirstFailure(NTSTATUS first, NTSTATUS next)
{
    return NT_SUCCESS(first) ? next : first;
}

} // namespace

NTSTATUS CUsbCommon::SelectInterface(UCHAR interfaceNumber, UCHAR alternate)
{
    if (m_configDescriptor == NULL || m_configHandle == NULL) {
        return STATUS_DEVICE_DOES_NOT_EXIST;
    }
    PUSB_INTERFACE_DESCRIPTOR descriptor = USBD_ParseConfigurationDescriptorEx(
        m_configDescriptor, m_configDescriptor, interfaceNumber, alternate, -1, -1, -1);
    if (descriptor == NULL) {
        return STATUS_INVALID_PARAMETER;
    }

    const ULONG endpoints = descriptor->bNumEndpoints;
    const USHORT infoBytes = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(endpoints));
    const USHORT urbBytes =
        static_cast<USHORT>(FIELD_OFFSET(struct _URB_SELECT_INTERFACE, Interface) + infoBytes);
    PURB urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, urbBytes, POOLTAG_ENGINE));
    auto* info = static_cast<PUSBD_INTERFACE_INFORMATION>(
        ExAllocatePoolWithTag(NonPagedPool, infoBytes, POOLTAG_ENGINE));
    if (urb == NULL || info == NULL) {
        if (urb != NULL) {
            ExFreePoolWithTag(urb, POOLTAG_ENGINE);
        }
        if (info != NULL) {
            ExFreePoolWithTag(info, POOLTAG_ENGINE);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(urb, urbBytes);
    UsbBuildSelectInterfaceRequest(urb, urbBytes, m_configHandle, interfaceNumber, alternate);
    urb->UrbSelectInterface.Interface.NumberOfPipes = endpoints;

    NTSTATUS status = UsbCallSync(this, urb, IOCTL_INTERNAL_USB_SUBMIT_URB, 0);
    RtlZeroMemory(info, infoBytes);
    if (NT_SUCCESS(status)) {
        RtlCopyMemory(info, &urb->UrbSelectInterface.Interface, infoBytes);
        if (info->NumberOfPipes > endpoints) {
            info->NumberOfPipes = endpoints; // no more than the copy holds
        }
    }
    // A refused selection leaves the interface without pipes.
    info->Length = infoBytes;
    info->InterfaceNumber = interfaceNumber;
    info->AlternateSetting = alternate;
    if (!NT_SUCCESS(status)) {
        info->NumberOfPipes = 0;
    }

    bool placed = false;
    if (m_interfaces == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        for (uint32_t i = 0; i < m_interfaceCount; ++i) {
            PUSBD_INTERFACE_INFORMATION& record = m_interfaces[i];
            if (record == NULL) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                continue;
            }
            if (!placed && record->InterfaceNumber == interfaceNumber) {
                ExFreePoolWithTag(record, POOLTAG_ENGINE);
                record = info;
                placed = true;
            }
        }
    }
    RebuildPipeTable();
    if (!placed) {
        ExFreePoolWithTag(info, POOLTAG_ENGINE);
    }
    ExFreePoolWithTag(urb, POOLTAG_ENGINE);
    return status;
}

NTSTATUS CUsbCommon::SelectStreamingAlternates()
{
    if (StreamRecordsExist(this)) {
        return STATUS_INVALID_PARAMETER;
    }
    m_captureBytes = m_captureAlternate + 1u;
    m_playbackBytes = m_playbackAlternate + 1u;

    // Either refusal means a direction that would never run: the first one
    // is the result.
    const NTSTATUS playback = SelectInterface(kPlaybackInterface, m_playbackAlternate);
    const NTSTATUS capture = SelectInterface(kCaptureInterface, m_captureAlternate);
    if (!NT_SUCCESS(capture)) {
        SelectInterface(kFallbackInterface, 0);
    }
    return FirstFailure(playback, capture);
}

NTSTATUS CUsbCommon::SelectZeroBandwidth()
{
    if (StreamRecordsExist(this)) {
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS playback = SelectInterface(kPlaybackInterface, 0);
    const NTSTATUS capture = SelectInterface(kCaptureInterface, 0);
    InterlockedExchange(&m_streaming, 0);
    return FirstFailure(playback, capture);
}

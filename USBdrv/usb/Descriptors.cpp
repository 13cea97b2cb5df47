// The device and configuration descriptors, read once at device start.

#include "USBdrv/PoolTags.h"
#include "USBdrv/usb/UsbStream.h"

namespace {

constexpr uint32_t kDescriptorRetries = 2;

} // namespace

NTSTATUS CUsbCommon::GetDescriptor(uint32_t recipient, UCHAR type, UCHAR index, USHORT language,
                                   uint32_t retries, uint32_t length, void** descriptor)
{
    *descriptor = NULL;
    USHORT function;
    switch (recipient) {
    case 0: function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE; break;
    case 1: function = URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE; break;
    case 2: function = URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT; break;
    default: return STATUS_INVALID_PARAMETER;
    }

    constexpr USHORT kUrbBytes = sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
    uint8_t* buffer =
        static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, length, POOLTAG_ENGINE));
    PURB urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, kUrbBytes, POOLTAG_ENGINE));
    if (buffer == NULL || urb == NULL) {
        if (buffer != NULL) {
            ExFreePoolWithTag(buffer, POOLTAG_ENGINE);
        }
        if (urb != NULL) {
            ExFreePoolWithTag(urb, POOLTAG_ENGINE);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    NTSTATUS status = STATUS_DEVICE_DATA_ERROR;
    for (uint32_t attempt = 0; attempt <= retries; ++attempt) {
        RtlZeroMemory(urb, kUrbBytes);
        UsbBuildGetDescriptorRequest(urb, kUrbBytes, type, index, language, buffer, NULL, length,
                                     NULL);
        urb->UrbHeader.Function = function;
        status = UsbCallSync(this, urb, IOCTL_INTERNAL_USB_SUBMIT_URB, 0);
        if (!NT_SUCCESS(status)) {
            continue;
        }
        // A short answer, or one of another type, is no descriptor.
        if (length >= 2 && urb->UrbControlDescriptorRequest.TransferBufferLength == length &&
            buffer[1] == type) {
            break;
        }
        status = STATUS_DEVICE_DATA_ERROR;
    }

    ExFreePoolWithTag(urb, POOLTAG_ENGINE);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(buffer, POOLTAG_ENGINE);
        return status;
    }
    *descriptor = buffer;
    return status;
}

NTSTATUS CUsbCommon::ReadDescriptors()
{
    FreeDescriptors();

    void* device = NULL;
    NTSTATUS status = GetDescriptor(0, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, kDescriptorRetries,
                                    sizeof(USB_DEVICE_DESCRIPTOR), &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_deviceDescriptor = static_cast<PUSB_DEVICE_DESCRIPTOR>(device);

    // The first 9 bytes only tell how long the whole descriptor is.
    void* head = NULL;
    status = GetDescriptor(0, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, kDescriptorRetries,
                           sizeof(USB_CONFIGURATION_DESCRIPTOR), &head);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const USHORT totalLength = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(head)->wTotalLength;
    ExFreePoolWithTag(head, POOLTAG_ENGINE);
    if (totalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        return STATUS_DEVICE_DATA_ERROR;
    }

    void* whole = NULL;
    status = GetDescriptor(0, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, kDescriptorRetries,
                           totalLength, &whole);
    if (NT_SUCCESS(status)) {
        m_configDescriptor = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(whole);
    }
    return status;
}

void CUsbCommon::FreeDescriptors()
{
    FreeInterfaceRecords();
    if (m_configDescriptor != NULL) {
        ExFreePoolWithTag(m_configDescriptor, POOLTAG_ENGINE);
        m_configDescriptor = NULL;
    }
    if (m_deviceDescriptor != NULL) {
        ExFreePoolWithTag(m_deviceDescriptor, POOLTAG_ENGINE);
        m_deviceDescriptor = NULL;
    }
}

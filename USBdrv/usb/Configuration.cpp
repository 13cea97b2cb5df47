// Selecting the device's configuration and undoing it, the copies of the
// interface information the stack returned, and the pipe table over them.

#include "USBdrv/PoolTags.h"
#include "USBdrv/usb/UsbStream.h"

namespace {

// Interface numbers looked at before a configuration counts as broken.
constexpr LONG kInterfaceNumberLimit = 256;

PUSBD_INTERFACE_INFORMATION CopyInterface(PUSBD_INTERFACE_INFORMATION source)
{
    auto* copy = static_cast<PUSBD_INTERFACE_INFORMATION>(
        ExAllocatePoolWithTag(NonPagedPool, source->Length, POOLTAG_ENGINE));
    if (copy != NULL) {
        RtlCopyMemory(copy, source, source->Length);
    }
    return copy;
}

} // namespace

void CUsbCommon::RebuildPipeTable()
{
    m_pipeCount = 0;
    RtlZeroMemory(m_pipes, sizeof(m_pipes));
    if (m_interfaces == NULL) {
        return;
    }
    for (uint32_t i = 0; i < m_interfaceCount; ++i) {
        PUSBD_INTERFACE_INFORMATION record = m_interfaces[i];
        if (record == NULL) {
            continue;
        }
        for (ULONG p = 0; p < record->NumberOfPipes && m_pipeCount < USB_PIPE_TABLE_ENTRIES; ++p) {
            m_pipes[m_pipeCount++] = &record->Pipes[p];
        }
    }
}

void CUsbCommon::FreeInterfaceRecords()
{
    if (m_interfaces != NULL) {
        for (uint32_t i = 0; i < m_interfaceCount; ++i) {
            if (m_interfaces[i] != NULL) {
                ExFreePoolWithTag(m_interfaces[i], POOLTAG_ENGINE);
            }
        }
        ExFreePoolWithTag(m_interfaces, POOLTAG_ENGINE);
    }
    m_interfaces = NULL;
    m_interfaceCount = 0;
    RebuildPipeTable();
}

PUSBD_INTERFACE_LIST_ENTRY
CUsbCommon::BuildInterfaceList(PUSB_CONFIGURATION_DESCRIPTOR configuration)
{
    const uint32_t wanted = configuration->bNumInterfaces;
    if (wanted == 0) {
        return NULL;
    }
    const SIZE_T bytes = (wanted + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY);
    auto* list = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(
        ExAllocatePoolWithTag(NonPagedPool, bytes, POOLTAG_ENGINE));
    if (list == NULL) {
        return NULL;
    }
    RtlZeroMemory(list, bytes);

    uint32_t found = 0;
    for (LONG number = 0; found < wanted; ++number) {
        if (number > kInterfaceNumberLimit) {
            ExFreePoolWithTag(list, POOLTAG_ENGINE);
            return NULL;
        }
        PUSB_INTERFACE_DESCRIPTOR descriptor = USBD_ParseConfigurationDescriptorEx(
            configuration, configuration, number, 0, -1, -1, -1);
        if (descriptor != NULL) {
            list[found++].InterfaceDescriptor = descriptor;
        }
    }
    return list;
}

NTSTATUS CUsbCommon::SelectConfiguration()
{
    if (m_configDescriptor == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUSBD_INTERFACE_LIST_ENTRY list = BuildInterfaceList(m_configDescriptor);
    if (list == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PURB urb = USBD_CreateConfigurationRequestEx(m_configDescriptor, list);
    uint32_t interfaces = 0;
    while (list[interfaces].InterfaceDescriptor != NULL) {
        ++interfaces;
    }
    ExFreePoolWithTag(list, POOLTAG_ENGINE);
    if (urb == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    NTSTATUS status = UsbCallSync(this, urb, IOCTL_INTERNAL_USB_SUBMIT_URB, 0);
    if (!NT_SUCCESS(status)) {
        ExFreePool(urb);
        return status;
    }

    FreeInterfaceRecords();
    m_configHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
    auto* records = static_cast<PUSBD_INTERFACE_INFORMATION*>(ExAllocatePoolWithTag(
        NonPagedPool, interfaces * sizeof(PUSBD_INTERFACE_INFORMATION), POOLTAG_ENGINE));
    if (records == NULL) {
        ExFreePool(urb);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(records, interfaces * sizeof(PUSBD_INTERFACE_INFORMATION));
    m_interfaces = records;
    m_interfaceCount = interfaces;

    // The answer's interface records follow each other, each its own length.
    auto* info = &urb->UrbSelectConfiguration.Interface;
    for (uint32_t i = 0; i < interfaces; ++i) {
        records[i] = CopyInterface(info);
        if (records[i] == NULL) {
            FreeInterfaceRecords();
            ExFreePool(urb);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<uint8_t*>(info) +
                                                             info->Length);
    }
    RebuildPipeTable();
    ExFreePool(urb);
    return STATUS_SUCCESS;
}

NTSTATUS CUsbCommon::Unconfigure()
{
    constexpr USHORT kUrbBytes = sizeof(struct _URB_SELECT_CONFIGURATION);
    PURB urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, kUrbBytes, POOLTAG_ENGINE));
    if (urb == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(urb, kUrbBytes);
    UsbBuildSelectConfigurationRequest(urb, kUrbBytes, NULL);
    const NTSTATUS status = UsbCallSync(this, urb, IOCTL_INTERNAL_USB_SUBMIT_URB, 0);
    ExFreePoolWithTag(urb, POOLTAG_ENGINE);

    m_configHandle = NULL;
    FreeInterfaceRecords();
    return status;
}

NTSTATUS CUsbCommon::ResetPipe(USBD_PIPE_HANDLE pipe)
{
    if (pipe == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    constexpr USHORT kUrbBytes = sizeof(struct _URB_PIPE_REQUEST);
    PURB urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, kUrbBytes, POOLTAG_ENGINE));
    if (urb == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(urb, kUrbBytes);
    urb->UrbHeader.Length = kUrbBytes;
    urb->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    urb->UrbPipeRequest.PipeHandle = pipe;
    const NTSTATUS status = UsbCallSync(this, urb, IOCTL_INTERNAL_USB_SUBMIT_URB, 0);
    ExFreePoolWithTag(urb, POOLTAG_ENGINE);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

// The USBD library routines a client driver links: walking a configuration
// descriptor and building the select-configuration request from it.
#include <usbdlib.h>

#include <sim/pool.h>

namespace {

const ULONG kUsbdTag = sim::PoolTag("USBD");

// A descriptor shorter than its header ends the walk, so a bad length can
// never loop or read past the buffer.
bool FitsAt(const UCHAR* at, const UCHAR* end)
{
    return at + sizeof(USB_COMMON_DESCRIPTOR) <= end &&
           reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(at)->bLength >=
               sizeof(USB_COMMON_DESCRIPTOR) &&
           at + reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(at)->bLength <= end;
}

} // namespace

extern "C" {

PUSB_COMMON_DESCRIPTOR NTAPI USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                                   PVOID StartPosition, LONG DescriptorType)
{
    const auto* begin = static_cast<const UCHAR*>(DescriptorBuffer);
    const UCHAR* end = begin + TotalLength;
    auto* at = static_cast<UCHAR*>(StartPosition);
    if (at < begin) {
        return NULL;
    }
    for (; FitsAt(at, end); at += reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(at)->bLength) {
        auto* descriptor = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(at);
        if (descriptor->bDescriptorType == DescriptorType) {
            return descriptor;
        }
    }
    return NULL;
}

PUSB_INTERFACE_DESCRIPTOR NTAPI USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol)
{
    const ULONG total = ConfigurationDescriptor->wTotalLength;
    auto* at = static_cast<UCHAR*>(StartPosition);
    for (;;) {
        auto* found = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(USBD_ParseDescriptors(
            ConfigurationDescriptor, total, at, USB_INTERFACE_DESCRIPTOR_TYPE));
        if (found == NULL) {
            return NULL;
        }
        const bool matches =
            found->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
            (InterfaceNumber == -1 || found->bInterfaceNumber == InterfaceNumber) &&
            (AlternateSetting == -1 || found->bAlternateSetting == AlternateSetting) &&
            (InterfaceClass == -1 || found->bInterfaceClass == InterfaceClass) &&
            (InterfaceSubClass == -1 || found->bInterfaceSubClass == InterfaceSubClass) &&
            (InterfaceProtocol == -1 || found->bInterfaceProtocol == InterfaceProtocol);
        if (matches) {
            return found;
        }
        at = reinterpret_cast<UCHAR*>(found) + found->bLength;
    }
}

PUSB_INTERFACE_DESCRIPTOR NTAPI
USBD_ParseConfigurationDescriptor(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                  UCHAR InterfaceNumber, UCHAR AlternateSetting)
{
    return USBD_ParseConfigurationDescriptorEx(ConfigurationDescriptor, ConfigurationDescriptor,
                                               InterfaceNumber, AlternateSetting, -1, -1, -1);
}

PURB NTAPI USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                             PUSBD_INTERFACE_LIST_ENTRY InterfaceList)
{
    SIZE_T size = FIELD_OFFSET(struct _URB_SELECT_CONFIGURATION, Interface);
    ULONG interfaces = 0;
    for (PUSBD_INTERFACE_LIST_ENTRY entry = InterfaceList; entry->InterfaceDescriptor != NULL;
         ++entry) {
        size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
        ++interfaces;
    }
    PURB urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kUsbdTag));
    if (urb == NULL) {
        return NULL;
    }
    RtlZeroMemory(urb, size);
    UsbBuildSelectConfigurationRequest(urb, (USHORT)size, ConfigurationDescriptor);
    auto* at = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (ULONG i = 0; i < interfaces; ++i) {
        PUSB_INTERFACE_DESCRIPTOR descriptor = InterfaceList[i].InterfaceDescriptor;
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        info->Length = (USHORT)GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints);
        info->InterfaceNumber = descriptor->bInterfaceNumber;
        info->AlternateSetting = descriptor->bAlternateSetting;
        info->NumberOfPipes = descriptor->bNumEndpoints;
        for (ULONG p = 0; p < info->NumberOfPipes; ++p) {
            info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        }
        InterfaceList[i].Interface = info;
        at += info->Length;
    }
    return urb;
}

} // extern "C"

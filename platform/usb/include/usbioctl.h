// The internal device-control codes a USB client driver sends its physical
// device object. Values as CTL_CODE(FILE_DEVICE_USB = FILE_DEVICE_UNKNOWN,
// function, METHOD_NEITHER, FILE_ANY_ACCESS) gives them.
#pragma once

#include <ntdef.h>

#define USB_SUBMIT_URB 0
#define USB_RESET_PORT 1
#define USB_GET_PORT_STATUS 4

#define USB_KERNEL_IOCTL_CODE_(function) ((ULONG)((0x22 << 16) | ((function) << 2) | 3))

#define IOCTL_INTERNAL_USB_SUBMIT_URB USB_KERNEL_IOCTL_CODE_(USB_SUBMIT_URB)
#define IOCTL_INTERNAL_USB_RESET_PORT USB_KERNEL_IOCTL_CODE_(USB_RESET_PORT)
#define IOCTL_INTERNAL_USB_GET_PORT_STATUS USB_KERNEL_IOCTL_CODE_(USB_GET_PORT_STATUS)

// The port status bits IOCTL_INTERNAL_USB_GET_PORT_STATUS writes to the ULONG
// its first argument points to.
#define USBD_PORT_ENABLED 0x00000001
#define USBD_PORT_CONNECTED 0x00000002

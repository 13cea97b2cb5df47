// What the HID class stand-in (usb layer) and hid.dll's stand-in (setupapi
// layer) agree on: the device-interface class, the collection information
// that IOCTL_HID_GET_COLLECTION_INFORMATION answers, and the preparsed data.
// Windows hands the preparsed data out through a METHOD_NEITHER control code
// and keeps its layout private; the stand-in uses a buffered code of its own
// and this record, which HidP_GetCaps reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

// GUID_DEVINTERFACE_HID {4D1E55B2-F16F-11CF-88CB-001111000030}.
constexpr uint32_t kHidInterfaceData1 = 0x4D1E55B2;
constexpr uint16_t kHidInterfaceData2 = 0xF16F;
constexpr uint16_t kHidInterfaceData3 = 0x11CF;
constexpr uint8_t kHidInterfaceData4[8] = {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30};

constexpr uint32_t HidBufferedControlCode(uint32_t function)
{
    return 0x0Bu << 16 | function << 2; // FILE_DEVICE_KEYBOARD, METHOD_BUFFERED, FILE_ANY_ACCESS
}
constexpr uint32_t kIoctlHidGetCollectionInformation = HidBufferedControlCode(106);
constexpr uint32_t kIoctlHidGetPreparsedData = HidBufferedControlCode(0xE00);

// HID_COLLECTION_INFORMATION.
struct HidCollectionInformation
{
    uint32_t descriptorSize; // bytes of the preparsed data
    uint8_t polled;
    uint8_t reserved1;
    uint16_t vendorId;
    uint16_t productId;
    uint16_t versionNumber;
};
static_assert(sizeof(HidCollectionInformation) == 12);
static_assert(offsetof(HidCollectionInformation, vendorId) == 6);

constexpr uint32_t kHidPreparsedMagic = 0x50646948; // "HidP"

// Report lengths count the report ID byte, which is 0 without report IDs.
struct HidPreparsedData
{
    uint32_t magic;
    uint16_t usage;
    uint16_t usagePage;
    uint16_t inputReportByteLength;
    uint16_t outputReportByteLength;
    uint16_t featureReportByteLength;
    uint16_t inputValueCaps;
    uint16_t outputValueCaps;
    uint16_t featureValueCaps;
    uint16_t linkCollectionNodes;
    uint16_t reserved;
};
static_assert(sizeof(HidPreparsedData) == 24);

} // namespace base

// Reading a HID report descriptor as the HID class does for a collection's
// capabilities, and building the vendor-defined descriptor of a test device.
#pragma once

#include <base/hid_collection.h>

#include <usb.h>

#include <vector>

namespace usb {

// The usage of the first application collection and the longest report
// of each kind, report ID byte included (0 when there is none of a kind).
base::HidPreparsedData ParseHidReportDescriptor(const std::vector<UCHAR>& descriptor);

// A vendor-defined collection without report IDs whose reports have these
// lengths (report ID byte included; 0: no such report).
std::vector<UCHAR> VendorHidReportDescriptor(USHORT inputBytes, USHORT outputBytes);

} // namespace usb

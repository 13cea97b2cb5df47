// Test view of the HID side of the machine: the audio device's HID
// interface as Windows' HID class presents it (a device of its own with a
// GUID_DEVINTERFACE_HID interface, there while the USB device is plugged
// in), the device's firmware with its registers and the levels it applies,
// other HID devices a test plugs in, and faults. Reset with the machine.
#pragma once

#include <wdm.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The firmware's register map and the two bytes it expects first in every
// command (the device's documentation).
constexpr UCHAR kHidFirmwareGuard[2] = {0x5A, 0xA5};
constexpr UCHAR kHidRegOutLeft = 7;
constexpr UCHAR kHidRegOutRight = 9;
constexpr UCHAR kHidRegSync = 26;
constexpr UCHAR kHidRegInLeft = 28;
constexpr UCHAR kHidRegInRight = 30;
constexpr UCHAR kHidRegInMute = 42;
constexpr UCHAR kHidRegApply = 44;
// The audio device's HID reports, report ID byte included.
constexpr USHORT kUsbHidReportBytes = 32;

// ---------------------------------------------------------------- firmware

// One decoded register write: the first register and the bytes written
// into it and the ones after it.
struct HidRegisterWrite
{
    UCHAR registerNumber = 0;
    std::vector<UCHAR> data;
};
bool operator==(const HidRegisterWrite& a, const HidRegisterWrite& b);

// What the last apply set. Level values are the registers' (0x7F plus a
// fader step); at power-on every level is 0 dB and nothing is muted.
struct HidAppliedLevels
{
    UCHAR outputLeft = 0;
    UCHAR outputRight = 0;
    UCHAR inputLeft = 0;
    UCHAR inputRight = 0;
    bool inputMuted = false;
    uint32_t applies = 0; // apply-register writes since plug-in
    uint32_t syncs = 0;   // sync-register writes since plug-in
};

// Every output report the firmware received since plug-in, as it came.
std::vector<std::vector<UCHAR>> HidOutputReports();
// The register writes among them, in order.
std::vector<HidRegisterWrite> HidRegisterWrites();
UCHAR HidRegister(UCHAR number);
HidAppliedLevels HidApplied();
// The firmware sends an input report (at most the report length; the rest
// is 0) to every handle open for reading.
void SendHidInputReport(std::vector<UCHAR> report);

// ---------------------------------------------------------------- HID class

// The device of the audio device's HID interface; null while unplugged.
PDEVICE_OBJECT UsbHidPdo();
// The user-mode path of a HID device's interface ("\\?\HID#..."), empty
// while it is not enabled.
std::wstring HidInterfacePath(PDEVICE_OBJECT pdo);

// Another HID device on the root bus, with its own numbers and report
// lengths (report ID byte included; 0: no such report). Its output reports
// are only recorded.
struct HidDeviceSpec
{
    USHORT vendorId = 0;
    USHORT productId = 0;
    USHORT versionNumber = 1;
    USHORT inputReportBytes = 32;
    USHORT outputReportBytes = 32;
};
PDEVICE_OBJECT PlugInHidDevice(const HidDeviceSpec& spec);
void UnplugHidDevice(PDEVICE_OBJECT pdo);
std::vector<std::vector<UCHAR>> HidOutputReportsOf(PDEVICE_OBJECT pdo);

// ---------------------------------------------------------------- faults
// Of the audio device's HID interface.

// The next `count` writes fail with `status`.
void FailHidWrites(uint32_t count, NTSTATUS status = STATUS_UNSUCCESSFUL);
// While stalled the device takes no output report: writes pend until the
// stall ends (then they are delivered), they are cancelled or the device
// goes.
void StallHidWrites(bool stalled);
// Opens asking for any of `accessBits` (FILE_READ_DATA, FILE_WRITE_DATA)
// fail with `status`; 0 ends it.
void FailHidOpens(ULONG accessBits, NTSTATUS status = STATUS_ACCESS_DENIED);
// A cancelled read completes `delay` later (an input report arriving
// meanwhile still completes it), as a cancellation that must reach the
// USB stack first.
void DelayHidReadCancellation(std::chrono::milliseconds delay);

} // namespace sim

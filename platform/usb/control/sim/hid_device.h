// Test view of the HID side of the machine: the audio device's HID
// interface as Windows' HID class presents it (a device of its own with a
// GUID_DEVINTERFACE_HID interface, there while the USB device is plugged
// in), the device's firmware with its registers and the levels it applies,
// other HID devices a test plugs in, and faults. Reset with the machine.
// It needs no Windows header, so user-mode tests use it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct _DEVICE_OBJECT;

namespace sim {

// The firmware's register map and the two bytes it expects first in every
// command (the device's documentation).
constexpr uint8_t kHidFirmwareGuard[2] = {0x5A, 0xA5};
constexpr uint8_t kHidRegOutLeft = 7;
constexpr uint8_t kHidRegOutRight = 9;
constexpr uint8_t kHidRegSync = 26;
constexpr uint8_t kHidRegInLeft = 28;
constexpr uint8_t kHidRegInRight = 30;
constexpr uint8_t kHidRegInMute = 42;
constexpr uint8_t kHidRegApply = 44;
// The audio device's HID reports, report ID byte included.
constexpr uint16_t kUsbHidReportBytes = 32;

// ---------------------------------------------------------------- firmware

// One decoded register write: the first register and the bytes written
// into it and the ones after it.
struct HidRegisterWrite
{
    uint8_t registerNumber = 0;
    std::vector<uint8_t> data;
};
bool operator==(const HidRegisterWrite& a, const HidRegisterWrite& b);

// What the last apply set. Level values are the registers' (0x7F plus a
// fader step); at power-on every level is 0 dB and nothing is muted.
struct HidAppliedLevels
{
    uint8_t outputLeft = 0;
    uint8_t outputRight = 0;
    uint8_t inputLeft = 0;
    uint8_t inputRight = 0;
    bool inputMuted = false;
    uint32_t applies = 0; // apply-register writes since plug-in
    uint32_t syncs = 0;   // sync-register writes since plug-in
};

// Every output report the firmware received since plug-in, as it came.
std::vector<std::vector<uint8_t>> HidOutputReports();
// The register writes among them, in order.
std::vector<HidRegisterWrite> HidRegisterWrites();
uint8_t HidRegister(uint8_t number);
HidAppliedLevels HidApplied();
// The firmware sends an input report (at most the report length; the rest
// is 0) to every handle open for reading.
void SendHidInputReport(std::vector<uint8_t> report);

// ---------------------------------------------------------------- HID class

// Reads of the audio device's HID interface that wait for a report, and
// those among them whose cancellation is still to complete.
struct HidReadsPending
{
    uint32_t waiting = 0;
    uint32_t cancelling = 0;
};
HidReadsPending HidReadsNow();

// The device of the audio device's HID interface; null while unplugged.
_DEVICE_OBJECT* UsbHidPdo();
// The user-mode path of a HID device's interface ("\\?\HID#..."), empty
// while it is not enabled.
std::wstring HidInterfacePath(_DEVICE_OBJECT* pdo);

// Another HID device on the root bus, with its own numbers and report
// lengths (report ID byte included; 0: no such report). Its output reports
// are only recorded.
struct HidDeviceSpec
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 1;
    uint16_t inputReportBytes = 32;
    uint16_t outputReportBytes = 32;
};
_DEVICE_OBJECT* PlugInHidDevice(const HidDeviceSpec& spec);
void UnplugHidDevice(_DEVICE_OBJECT* pdo);
std::vector<std::vector<uint8_t>> HidOutputReportsOf(_DEVICE_OBJECT* pdo);

// ---------------------------------------------------------------- faults
// Of the audio device's HID interface. Statuses are NTSTATUS values.

constexpr int32_t kHidStatusUnsuccessful = static_cast<int32_t>(0xC0000001);
constexpr int32_t kHidStatusAccessDenied = static_cast<int32_t>(0xC0000022);
constexpr uint32_t kHidReadAccess = 0x1;  // FILE_READ_DATA
constexpr uint32_t kHidWriteAccess = 0x2; // FILE_WRITE_DATA

// The next `count` writes fail with `status`.
void FailHidWrites(uint32_t count, int32_t status = kHidStatusUnsuccessful);
// While stalled the device takes no output report: writes pend until the
// stall ends (then they are delivered), they are cancelled or the device
// goes.
void StallHidWrites(bool stalled);
// Opens asking for any of `accessBits` (kHidReadAccess, kHidWriteAccess)
// fail with `status`; 0 ends it.
void FailHidOpens(uint32_t accessBits, int32_t status = kHidStatusAccessDenied);
// A cancelled read completes `delay` later (an input report arriving
// meanwhile still completes it), as a cancellation that must reach the
// USB stack first.
void DelayHidReadCancellation(std::chrono::milliseconds delay);

} // namespace sim

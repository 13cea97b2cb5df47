#pragma once
// Register commands to the device's firmware and the HID output report that
// carries one of them.

#include <stddef.h>
#include <stdint.h>

// The two bytes the device's firmware expects at the start of every command.
constexpr uint8_t HID_CMD_GUARD[2] = {0x5A, 0xA5};
constexpr uint32_t HID_COMMAND_MAX_DATA = 16; // what one report can carry
constexpr uint8_t HID_REPORT_REGISTER_WRITE = 0x80;

struct HidCommand
{
    uint8_t guard[2]; // fixed bytes the firmware expects first
    uint8_t registerNumber;
    uint8_t reserved;   // 0
    uint8_t dataLength; // 0..HID_COMMAND_MAX_DATA
    uint8_t data[17];   // unused bytes are 0; a report carries the first 16
};

static_assert(sizeof(HidCommand) == 22);
static_assert(offsetof(HidCommand, guard) == 0);
static_assert(offsetof(HidCommand, registerNumber) == 2);
static_assert(offsetof(HidCommand, reserved) == 3);
static_assert(offsetof(HidCommand, dataLength) == 4);
static_assert(offsetof(HidCommand, data) == 5);

struct HidReport
{
    uint8_t reportId;  // 0
    uint8_t header[5]; // bytes 0..4 of the HidCommand
    uint8_t data[HID_COMMAND_MAX_DATA];
    uint8_t requestType; // HID_REPORT_REGISTER_WRITE
    uint8_t trailer[9];  // 0
};

static_assert(sizeof(HidReport) == 32);
static_assert(offsetof(HidReport, reportId) == 0);
static_assert(offsetof(HidReport, header) == 1);
static_assert(offsetof(HidReport, data) == 6);
static_assert(offsetof(HidReport, requestType) == 22);
static_assert(offsetof(HidReport, trailer) == 23);
static_assert(sizeof(HidReport::header) == offsetof(HidCommand, data));

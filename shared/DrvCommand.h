#pragma once
// The control protocol between user-mode clients and the USB driver: one I/O
// control code whose input and output are the same 128-byte DrvCommand.

#include <stddef.h>
#include <stdint.h>

#include "shared/DrvClientKind.h"

// Device type 0x2A, function 0xEEE, buffered, any access.
constexpr uint32_t IOCTL_DRV_CONTROL = 0x2A3BB8;

constexpr uint32_t DRVCLASS_DRIVER = 1;
constexpr uint32_t DRVCLASS_ASIO = 2;
constexpr uint32_t DRVCLASS_PANEL = 3;

// Numbers missing from a class are refused by the driver.
constexpr uint32_t DRVCMD_DRIVER_IDENTIFY = 1;
constexpr uint32_t DRVCMD_DRIVER_RESERVED4 = 4;
constexpr uint32_t DRVCMD_DRIVER_RESERVED5 = 5;
constexpr uint32_t DRVCMD_DRIVER_GET_CHANNEL_COUNTS = 6;
constexpr uint32_t DRVCMD_DRIVER_GET_VERSION = 7;
constexpr uint32_t DRVCMD_DRIVER_GET_VALUE = 8; // refused; the client still sends it
constexpr uint32_t DRVCMD_DRIVER_UNLOAD_CHILD = 9;
constexpr uint32_t DRVCMD_DRIVER_SEND_DATA = 10;
constexpr uint32_t DRVCMD_DRIVER_GET_BYTE = 11;
constexpr uint32_t DRVCMD_DRIVER_SET_BYTE_A = 12;
constexpr uint32_t DRVCMD_DRIVER_SET_BYTE_B = 13;
constexpr uint32_t DRVCMD_DRIVER_SEND_BLOCK = 14;

constexpr uint32_t DRVCMD_ASIO_SET_EVENT = 1;
constexpr uint32_t DRVCMD_ASIO_SET_SAMPLE_RATE = 2;
constexpr uint32_t DRVCMD_ASIO_SET_BUFFER = 3;
constexpr uint32_t DRVCMD_ASIO_ENABLE_CHANNELS = 4;
constexpr uint32_t DRVCMD_ASIO_ALLOC_MEMORY = 5;
constexpr uint32_t DRVCMD_ASIO_MAP_EXTRA = 6; // refused; the client still sends it
constexpr uint32_t DRVCMD_ASIO_START_CHANNELS = 7;
constexpr uint32_t DRVCMD_ASIO_SET_STREAMING = 8;
constexpr uint32_t DRVCMD_ASIO_IS_BUSY = 9;
constexpr uint32_t DRVCMD_ASIO_OUTPUT_READY = 10;
constexpr uint32_t DRVCMD_ASIO_TAKE_FLAG = 11;
constexpr uint32_t DRVCMD_ASIO_MAP_STATUS = 14;

constexpr uint32_t DRVCMD_PANEL_GET_SETTINGS = 1;
constexpr uint32_t DRVCMD_PANEL_SET_SETTINGS = 2;
constexpr uint32_t DRVCMD_PANEL_MAP_STATUS = 3;
constexpr uint32_t DRVCMD_PANEL_SET_LATENCY = 4;
constexpr uint32_t DRVCMD_PANEL_GET_LATENCY = 5;
constexpr uint32_t DRVCMD_PANEL_SEND_VALUES = 6;
constexpr uint32_t DRVCMD_PANEL_SET_INPUT_LOST_EVENT = 7;
constexpr uint32_t DRVCMD_PANEL_RESTART_STREAMING = 8;
constexpr uint32_t DRVCMD_PANEL_SET_SETTINGS_AND_SAVE = 9;
constexpr uint32_t DRVCMD_PANEL_GET_ACTIVE_CLIENT = 10;
constexpr uint32_t DRVCMD_PANEL_QUERY_VALUES = 11; // refused; the client still sends it
constexpr uint32_t DRVCMD_PANEL_SET_UNMAP_EVENT = 16;
constexpr uint32_t DRVCMD_PANEL_RESERVED17 = 17;
constexpr uint32_t DRVCMD_PANEL_RESERVED18 = 18;
constexpr uint32_t DRVCMD_PANEL_RESERVED19 = 19;
constexpr uint32_t DRVCMD_PANEL_RESERVED20 = 20;
constexpr uint32_t DRVCMD_PANEL_STOP_STREAMING = 21;

// The identify answer that clients accept.
constexpr uint32_t DRV_INTERFACE_VERSION_MAJOR = 1;
constexpr uint32_t DRV_INTERFACE_VERSION_MINOR = 0;
constexpr uint32_t DRV_VERSION_MAJOR = 1;
constexpr uint32_t DRV_VERSION_MINOR = 3;
// Clients preset the version fields with this, so a silent driver shows.
constexpr uint32_t DRV_VERSION_UNSET = 0xFF;

constexpr uint32_t DRV_ACTIVE_NONE = 0; // otherwise the active kind + 1
constexpr int32_t DRV_ANY_CLIENT = -1;

// In channelMask the input channels follow the output channels.
constexpr uint32_t DRV_CHANNEL_MASK_INPUT_SHIFT = DRV_LOGICAL_CHANNELS;

// Commands share offsets under their own names; a command ignores the other
// fields and hands them back unchanged. Addresses and handles are values of
// the caller's process, carried as 64-bit words so both sides agree on the
// layout. The widest member of every union comes first, so that "= {}"
// clears all of it.
struct DrvCommand
{
    uint32_t commandClass;
    uint32_t reserved;
    uint32_t command;
    union
    {
        uint32_t versionMajor;
        uint32_t mapFlag; // 1 maps, anything else unmaps
    };
    union
    {
        uint64_t asioEvent;
        uint64_t settingsAddress; // a DrvSetBlock
        uint32_t versionMinor;
    };
    uint64_t statusAddress;
    union
    {
        uint64_t statusToken;
        struct
        {
            union
            {
                uint32_t sampleRate;
                uint32_t blockAccepted;
            };
            uint32_t direction;
        };
    };
    union
    {
        uint32_t channel;
        uint32_t latency;
    };
    union
    {
        uint32_t half;
        uint32_t force;
        uint32_t inputChannels;
    };
    union
    {
        uint32_t values[6];
        struct
        {
            union
            {
                uint64_t bufferAddress;
                struct
                {
                    uint32_t outputChannels;
                    uint32_t dataLength;
                };
            };
            union
            {
                uint32_t stride; // in 4-byte samples
                uint32_t blockLength;
            };
            union
            {
                uint32_t channelMask;
                uint32_t blockValue;
            };
            union
            {
                uint32_t onOff;
                uint32_t result;
                uint32_t byteValue; // the byte is the low 8 bits
            };
            uint32_t memorySize;
        };
    };
    union
    {
        uint64_t addressOut; // where the caller receives a 64-bit address
        uint64_t panelEvent;
        uint64_t dataAddress;
    };
    union
    {
        struct
        {
            union
            {
                uint64_t blockAddress;
                uint32_t activeClient;
            };
            uint32_t outputMask;
            uint32_t inputMask;
        };
        struct
        {
            uint32_t queryResult;
            uint32_t queryValues[3];
        };
    };
    uint64_t extraAddress;
    union
    {
        uint64_t ownerKey; // identifies the caller's shared buffer
        uint64_t extraToken;
    };
    uint32_t asioHalf;
    uint32_t asioStarted;
    uint8_t unused[8];
};

static_assert(sizeof(DrvCommand) == 128);
static_assert(offsetof(DrvCommand, commandClass) == 0x00);
static_assert(offsetof(DrvCommand, reserved) == 0x04);
static_assert(offsetof(DrvCommand, command) == 0x08);
static_assert(offsetof(DrvCommand, versionMajor) == 0x0C);
static_assert(offsetof(DrvCommand, mapFlag) == 0x0C);
static_assert(offsetof(DrvCommand, versionMinor) == 0x10);
static_assert(offsetof(DrvCommand, asioEvent) == 0x10);
static_assert(offsetof(DrvCommand, settingsAddress) == 0x10);
static_assert(offsetof(DrvCommand, statusAddress) == 0x18);
static_assert(offsetof(DrvCommand, statusToken) == 0x20);
static_assert(offsetof(DrvCommand, sampleRate) == 0x20);
static_assert(offsetof(DrvCommand, blockAccepted) == 0x20);
static_assert(offsetof(DrvCommand, direction) == 0x24);
static_assert(offsetof(DrvCommand, channel) == 0x28);
static_assert(offsetof(DrvCommand, latency) == 0x28);
static_assert(offsetof(DrvCommand, half) == 0x2C);
static_assert(offsetof(DrvCommand, force) == 0x2C);
static_assert(offsetof(DrvCommand, inputChannels) == 0x2C);
static_assert(offsetof(DrvCommand, bufferAddress) == 0x30);
static_assert(offsetof(DrvCommand, outputChannels) == 0x30);
static_assert(offsetof(DrvCommand, values) == 0x30);
static_assert(sizeof(DrvCommand::values) == 0x48 - 0x30);
static_assert(offsetof(DrvCommand, dataLength) == 0x34);
static_assert(offsetof(DrvCommand, stride) == 0x38);
static_assert(offsetof(DrvCommand, blockLength) == 0x38);
static_assert(offsetof(DrvCommand, channelMask) == 0x3C);
static_assert(offsetof(DrvCommand, blockValue) == 0x3C);
static_assert(offsetof(DrvCommand, onOff) == 0x40);
static_assert(offsetof(DrvCommand, result) == 0x40);
static_assert(offsetof(DrvCommand, byteValue) == 0x40);
static_assert(offsetof(DrvCommand, memorySize) == 0x44);
static_assert(offsetof(DrvCommand, addressOut) == 0x48);
static_assert(offsetof(DrvCommand, panelEvent) == 0x48);
static_assert(offsetof(DrvCommand, dataAddress) == 0x48);
static_assert(offsetof(DrvCommand, activeClient) == 0x50);
static_assert(offsetof(DrvCommand, queryResult) == 0x50);
static_assert(offsetof(DrvCommand, blockAddress) == 0x50);
static_assert(offsetof(DrvCommand, queryValues) == 0x54);
static_assert(offsetof(DrvCommand, outputMask) == 0x58);
static_assert(offsetof(DrvCommand, inputMask) == 0x5C);
static_assert(offsetof(DrvCommand, extraAddress) == 0x60);
static_assert(offsetof(DrvCommand, ownerKey) == 0x68);
static_assert(offsetof(DrvCommand, extraToken) == 0x68);
static_assert(offsetof(DrvCommand, asioHalf) == 0x70);
static_assert(offsetof(DrvCommand, asioStarted) == 0x74);
static_assert(offsetof(DrvCommand, unused) == 0x78);

// The simulated audio device's descriptors and the streaming formats of its
// alternate settings.
#pragma once

#include <usb.h>

#include <cstdint>
#include <vector>

namespace usb {

constexpr UCHAR kControlInterface = 0;
constexpr UCHAR kAuxiliaryInterface = 1;
constexpr UCHAR kCaptureInterface = 2;
constexpr UCHAR kPlaybackInterface = 3;
constexpr UCHAR kHidInterface = 4;
constexpr UCHAR kInterfaceCount = 5;

constexpr UCHAR kCaptureEndpoint = 0x82;
constexpr UCHAR kPlaybackEndpoint = 0x03;
constexpr UCHAR kHidInEndpoint = 0x84;
constexpr UCHAR kHidOutEndpoint = 0x05;

constexpr UCHAR kConfigurationValue = 1;
constexpr unsigned kChannels = 2;

// What a streaming alternate setting carries.
struct StreamingFormat
{
    UCHAR interfaceNumber;
    UCHAR alternate;
    UCHAR endpoint;
    USHORT maxPacketSize;
    UCHAR bytesPerSample;
};

// The format of (interface, alternate), or null when it streams nothing.
const StreamingFormat* FindStreamingFormat(UCHAR interfaceNumber, UCHAR alternate);

std::vector<UCHAR> DeviceDescriptorBytes();
std::vector<UCHAR> ConfigurationDescriptorBytes();
std::vector<UCHAR> HidReportDescriptorBytes();

// The rates the device's clock takes.
bool IsSupportedRate(ULONG rate);

} // namespace usb

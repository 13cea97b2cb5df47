// The simulated audio device behind the bus: its configuration, alternate
// settings and sample clock, what its endpoints send and take each frame,
// and the device-side faults. Called only under the bus lock.
#pragma once

#include "audio_feed.h"
#include "device_descriptors.h"
#include "hid_firmware.h"

#include <usb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace usb {

class CAudioDevice
{
public:
    CAudioDevice();

    // Standard requests. `length` is the room on entry, the bytes answered on return.
    USBD_STATUS GetDescriptor(UCHAR type, UCHAR index, UCHAR* buffer, ULONG& length) const;
    USBD_STATUS SetConfiguration(UCHAR value);
    USBD_STATUS SetInterface(UCHAR interfaceNumber, UCHAR alternate);
    // Class requests of the sampling frequency (wValue 0x0100) to an
    // endpoint or interface; others stall.
    USBD_STATUS ClassRequest(bool toEndpoint, bool in, UCHAR request, USHORT value, USHORT index,
                             UCHAR* buffer, ULONG& length);

    // One frame's packet on a streaming endpoint. Input: `room` bytes at
    // `buffer`, `length` the bytes sent. Output: the packet's bytes.
    USBD_STATUS ProduceInput(UCHAR* buffer, ULONG room, ULONG& length);
    USBD_STATUS ConsumeOutput(const UCHAR* buffer, ULONG length);

    UCHAR Configuration() const { return m_configuration; }
    UCHAR Alternate(UCHAR interfaceNumber) const { return m_alternates[interfaceNumber]; }
    ULONG ClockRate() const { return m_clockRate; }
    ULONG EndpointRate(UCHAR endpoint) const;
    uint64_t InputFrames() const { return m_inputFrames; }
    uint64_t OutputFrames() const { return m_outputFrames; }
    const std::vector<int32_t>& Recording() const { return m_recording; }
    void ClearRecording() { m_recording.clear(); }
    unsigned PlaybackBits() const;
    void SetFeed(std::unique_ptr<CInputFeed> feed) { m_feed = std::move(feed); }
    CHidFirmware& Firmware() { return m_firmware; }

    // Faults.
    std::map<UCHAR, ULONG> descriptorLimit; // type -> most bytes answered
    std::optional<USHORT> totalLengthOverride;
    std::vector<std::pair<UCHAR, UCHAR>> refusedAlternates;
    std::optional<std::vector<UCHAR>> frequencyAnswer;
    std::vector<UCHAR> refusedFrequencyEndpoints;
    struct PacketFault
    {
        USBD_STATUS status;
        uint32_t packets;
    };
    std::map<UCHAR, PacketFault> packetFaults; // endpoint -> fault
    uint32_t emptyInputPackets = 0;

private:
    bool TakePacketFault(UCHAR endpoint, USBD_STATUS& status);

    UCHAR m_configuration = 0;
    UCHAR m_alternates[kInterfaceCount] = {};
    ULONG m_clockRate = 44100;
    ULONG m_playbackRate = 44100;
    ULONG m_captureRate = 44100;
    uint64_t m_captureFrameIndex = 0; // 1-ms frames since the capture alternate was selected
    uint64_t m_inputFrames = 0;
    uint64_t m_outputFrames = 0;
    std::unique_ptr<CInputFeed> m_feed;
    CHidFirmware m_firmware;
    std::vector<int32_t> m_recording;
    std::vector<int32_t> m_scratch;
};

} // namespace usb

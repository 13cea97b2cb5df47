#include "audio_device.h"

#include "audio_wire.h"

#include <algorithm>
#include <cstring>

namespace usb {
namespace {

constexpr UCHAR kSetCur = 0x01;
constexpr UCHAR kGetCur = 0x81;
constexpr USHORT kSamplingFrequencyControl = 0x0100;
constexpr ULONG kFrequencyBytes = 3;

} // namespace

CAudioDevice::CAudioDevice() : m_feed(MakeSilenceFeed()) {}

USBD_STATUS CAudioDevice::GetDescriptor(UCHAR type, UCHAR index, UCHAR* buffer, ULONG& length) const
{
    std::vector<UCHAR> bytes;
    if (type == USB_DEVICE_DESCRIPTOR_TYPE && index == 0) {
        bytes = DeviceDescriptorBytes();
    } else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0) {
        bytes = ConfigurationDescriptorBytes();
        if (totalLengthOverride) {
            bytes[2] = static_cast<UCHAR>(*totalLengthOverride & 0xFF);
            bytes[3] = static_cast<UCHAR>(*totalLengthOverride >> 8);
        }
    } else {
        length = 0;
        return USBD_STATUS_STALL_PID;
    }
    ULONG answer = std::min<ULONG>(length, static_cast<ULONG>(bytes.size()));
    const auto limit = descriptorLimit.find(type);
    if (limit != descriptorLimit.end()) {
        answer = std::min(answer, limit->second);
    }
    std::memcpy(buffer, bytes.data(), answer);
    length = answer;
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS CAudioDevice::SetConfiguration(UCHAR value)
{
    if (value != 0 && value != kConfigurationValue) {
        return USBD_STATUS_STALL_PID;
    }
    m_configuration = value;
    std::fill(std::begin(m_alternates), std::end(m_alternates), 0);
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS CAudioDevice::SetInterface(UCHAR interfaceNumber, UCHAR alternate)
{
    const bool streaming = FindStreamingFormat(interfaceNumber, alternate) != nullptr;
    const bool refused =
        std::find(refusedAlternates.begin(), refusedAlternates.end(),
                  std::make_pair(interfaceNumber, alternate)) != refusedAlternates.end();
    if (m_configuration == 0 || interfaceNumber >= kInterfaceCount ||
        (alternate != 0 && !streaming) || refused) {
        return USBD_STATUS_STALL_PID;
    }
    m_alternates[interfaceNumber] = alternate;
    if (interfaceNumber == kCaptureInterface) {
        m_captureFrameIndex = 0;
    }
    return USBD_STATUS_SUCCESS;
}

ULONG CAudioDevice::EndpointRate(UCHAR endpoint) const
{
    return endpoint == kCaptureEndpoint ? m_captureRate : m_playbackRate;
}

unsigned CAudioDevice::PlaybackBits() const
{
    const StreamingFormat* format =
        FindStreamingFormat(kPlaybackInterface, m_alternates[kPlaybackInterface]);
    return format != nullptr ? format->bytesPerSample * 8u : 24u;
}

USBD_STATUS CAudioDevice::ClassRequest(bool toEndpoint, bool in, UCHAR request, USHORT value,
                                       USHORT index, UCHAR* buffer, ULONG& length)
{
    const UCHAR target = static_cast<UCHAR>(index & 0xFF);
    const bool knownTarget = toEndpoint
                                 ? (target == kCaptureEndpoint || target == kPlaybackEndpoint)
                                 : target == kControlInterface;
    if (m_configuration == 0 || value != kSamplingFrequencyControl || !knownTarget) {
        length = 0;
        return USBD_STATUS_STALL_PID;
    }
    if (in && request == kGetCur) {
        std::vector<UCHAR> answer = frequencyAnswer.value_or(std::vector<UCHAR>{});
        if (!frequencyAnswer) {
            const ULONG rate = toEndpoint ? EndpointRate(target) : m_clockRate;
            answer = {static_cast<UCHAR>(rate), static_cast<UCHAR>(rate >> 8),
                      static_cast<UCHAR>(rate >> 16)};
        }
        length = std::min<ULONG>(length, static_cast<ULONG>(answer.size()));
        std::memcpy(buffer, answer.data(), length);
        return USBD_STATUS_SUCCESS;
    }
    const bool refused =
        std::find(refusedFrequencyEndpoints.begin(), refusedFrequencyEndpoints.end(), target) !=
        refusedFrequencyEndpoints.end();
    if (!in && request == kSetCur && toEndpoint && length == kFrequencyBytes && !refused) {
        const ULONG rate = buffer[0] | buffer[1] << 8 | buffer[2] << 16;
        if (IsSupportedRate(rate)) {
            (target == kCaptureEndpoint ? m_captureRate : m_playbackRate) = rate;
            m_clockRate = rate;
            return USBD_STATUS_SUCCESS;
        }
    }
    length = 0;
    return USBD_STATUS_STALL_PID;
}

bool CAudioDevice::TakePacketFault(UCHAR endpoint, USBD_STATUS& status)
{
    const auto fault = packetFaults.find(endpoint);
    if (fault == packetFaults.end()) {
        return false;
    }
    status = fault->second.status;
    if (--fault->second.packets == 0) {
        packetFaults.erase(fault);
    }
    return true;
}

USBD_STATUS CAudioDevice::ProduceInput(UCHAR* buffer, ULONG room, ULONG& length)
{
    length = 0;
    const StreamingFormat* format =
        FindStreamingFormat(kCaptureInterface, m_alternates[kCaptureInterface]);
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    if (format == nullptr) {
        return USBD_STATUS_SUCCESS; // zero bandwidth: nothing to send
    }
    if (TakePacketFault(kCaptureEndpoint, status)) {
        ++m_captureFrameIndex;
        return status;
    }
    const ULONG frameBytes = kChannels * format->bytesPerSample;
    uint32_t frames = FramesInUsbFrame(m_clockRate, m_captureFrameIndex++);
    // The alternate's bandwidth caps what one packet can carry.
    frames = std::min<uint32_t>(frames, format->maxPacketSize / frameBytes);
    if (emptyInputPackets > 0) {
        --emptyInputPackets;
        frames = 0;
    }
    m_scratch.resize(size_t(frames) * kChannels);
    m_feed->Produce(m_scratch.data(), frames, m_clockRate);
    m_firmware.ApplyInputGain(m_scratch.data(), frames);
    m_inputFrames += frames;
    ULONG bytes = frames * frameBytes;
    if (bytes > room) {
        status = USBD_STATUS_DATA_OVERRUN;
        bytes = room - room % frameBytes;
    }
    PackFrames(m_scratch.data(), bytes / frameBytes, format->bytesPerSample, buffer);
    length = bytes;
    return status;
}

USBD_STATUS CAudioDevice::ConsumeOutput(const UCHAR* buffer, ULONG length)
{
    const StreamingFormat* format =
        FindStreamingFormat(kPlaybackInterface, m_alternates[kPlaybackInterface]);
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    if (format == nullptr || TakePacketFault(kPlaybackEndpoint, status)) {
        return status;
    }
    const ULONG frames = length / (kChannels * format->bytesPerSample);
    m_scratch.resize(size_t(frames) * kChannels);
    UnpackFrames(buffer, frames, format->bytesPerSample, m_scratch.data());
    // What the device plays is after its output gain, and so is what a
    // loopback cable takes from its outputs.
    m_firmware.ApplyOutputGain(m_scratch.data(), frames);
    m_recording.insert(m_recording.end(), m_scratch.begin(), m_scratch.end());
    m_feed->OnOutput(m_scratch.data(), frames);
    m_outputFrames += frames;
    return status;
}

} // namespace usb

// The control API of the bus and its device, apart from plug and unplug,
// which live with the physical device object.
#include "frame_clock.h"
#include "host_controller.h"

#include <sim/usb_device.h>

namespace sim {
namespace {

template <typename Action> auto UnderBus(Action action)
{
    std::lock_guard<std::mutex> lock(usb::BusLock());
    return action(usb::Bus());
}

} // namespace

bool UsbAudioDevicePresent()
{
    return UnderBus([](usb::CHostController& bus) { return bus.Present(); });
}

UsbAudioDeviceState UsbAudioDeviceStateNow()
{
    return UnderBus([](usb::CHostController& bus) { return bus.State(); });
}

ULONG UsbCurrentFrame()
{
    return usb::ClockFrame();
}

std::vector<UsbControlRecord> UsbControlLog()
{
    return UnderBus([](usb::CHostController& bus) { return bus.ControlLog(); });
}

std::vector<std::vector<ULONG>> UsbPlaybackPacketLengths()
{
    return UnderBus([](usb::CHostController& bus) { return bus.PlaybackPacketLengths(); });
}

void FeedUsbInputSilence()
{
    UnderBus([](usb::CHostController& bus) { bus.Device().SetFeed(usb::MakeSilenceFeed()); });
}

void FeedUsbInputTone(double hz, double amplitude)
{
    UnderBus(
        [=](usb::CHostController& bus) { bus.Device().SetFeed(usb::MakeToneFeed(hz, amplitude)); });
}

bool FeedUsbInputFromWav(const std::string& path, bool loop)
{
    std::unique_ptr<usb::CInputFeed> feed = usb::MakeWavFeed(path, loop);
    if (feed == nullptr) {
        return false;
    }
    UnderBus([&](usb::CHostController& bus) { bus.Device().SetFeed(std::move(feed)); });
    return true;
}

void FeedUsbInputFromOutput(uint32_t delayFrames)
{
    UnderBus([=](usb::CHostController& bus) {
        bus.Device().SetFeed(usb::MakeLoopbackFeed(delayFrames));
    });
}

void FeedUsbInputFrames(std::vector<int32_t> interleaved)
{
    UnderBus([&](usb::CHostController& bus) {
        bus.Device().SetFeed(usb::MakeFramesFeed(std::move(interleaved), false));
    });
}

std::vector<int32_t> RecordedUsbOutput()
{
    return UnderBus([](usb::CHostController& bus) { return bus.Device().Recording(); });
}

void ClearRecordedUsbOutput()
{
    UnderBus([](usb::CHostController& bus) { bus.Device().ClearRecording(); });
}

bool WriteRecordedUsbOutputToWav(const std::string& path)
{
    std::vector<int32_t> frames;
    ULONG rate = 0;
    unsigned bits = 0;
    UnderBus([&](usb::CHostController& bus) {
        frames = bus.Device().Recording();
        rate = bus.Device().ClockRate();
        bits = bus.Device().PlaybackBits();
    });
    return usb::WriteWav(path, frames, rate, bits);
}

void FailUsbRequests(UsbRequestKind kind, USBD_STATUS status, uint32_t count)
{
    UnderBus([=](usb::CHostController& bus) { bus.FailRequests(kind, status, count); });
}

void ShortenUsbDescriptor(UCHAR descriptorType, ULONG length)
{
    UnderBus(
        [=](usb::CHostController& bus) { bus.Device().descriptorLimit[descriptorType] = length; });
}

void SetUsbConfigurationTotalLength(USHORT totalLength)
{
    UnderBus([=](usb::CHostController& bus) { bus.Device().totalLengthOverride = totalLength; });
}

void RefuseUsbAlternate(UCHAR interfaceNumber, UCHAR alternate)
{
    UnderBus([=](usb::CHostController& bus) {
        bus.Device().refusedAlternates.emplace_back(interfaceNumber, alternate);
    });
}

void SetUsbSamplingFrequencyAnswer(std::vector<UCHAR> bytes)
{
    UnderBus([&](usb::CHostController& bus) { bus.Device().frequencyAnswer = std::move(bytes); });
}

void RefuseUsbSetSamplingFrequency(UCHAR endpointAddress)
{
    UnderBus([=](usb::CHostController& bus) {
        bus.Device().refusedFrequencyEndpoints.push_back(endpointAddress);
    });
}

void FailUsbIsochPackets(UCHAR endpointAddress, USBD_STATUS status, uint32_t packets)
{
    UnderBus([=](usb::CHostController& bus) {
        if (packets == 0) {
            bus.Device().packetFaults.erase(endpointAddress);
        } else {
            bus.Device().packetFaults[endpointAddress] = {status, packets};
        }
    });
}

void SendEmptyUsbInputPackets(uint32_t packets)
{
    UnderBus([=](usb::CHostController& bus) { bus.Device().emptyInputPackets = packets; });
}

void ClearUsbFaults()
{
    UnderBus([](usb::CHostController& bus) {
        bus.ClearFaults();
        usb::CAudioDevice& device = bus.Device();
        device.descriptorLimit.clear();
        device.totalLengthOverride.reset();
        device.refusedAlternates.clear();
        device.frequencyAnswer.reset();
        device.refusedFrequencyEndpoints.clear();
        device.packetFaults.clear();
        device.emptyInputPackets = 0;
    });
}

} // namespace sim

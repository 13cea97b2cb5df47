// Test view of the USB bus and the simulated audio device on it: plug and
// unplug, what the device holds, its audio inputs and recorded outputs, and
// fault injection. Everything here is reset with the machine.
#pragma once

#include <wdm.h>
#include <usb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The project's own test identifiers of the device, the only place they live.
constexpr USHORT kUsbTestVendorId = 0x5157;
constexpr USHORT kUsbTestProductId = 0x0005;
constexpr USHORT kUsbTestDeviceRevision = 0x0001;

// ---------------------------------------------------------------- plug and play

// Plugs the device in: creates its physical device object, which a function
// driver then attaches to. Plugging in a plugged device is a misuse.
PDEVICE_OBJECT PlugInUsbAudioDevice();
// Pulls the device out: every pending transfer completes with
// USBD_STATUS_DEVICE_GONE and every later request fails with it. The
// physical device object is deleted once no driver is attached to it.
void UnplugUsbAudioDevice();
// The physical device object, or NULL before the first plug-in.
PDEVICE_OBJECT UsbAudioPdo();
bool UsbAudioDevicePresent();

// ---------------------------------------------------------------- state

struct UsbAudioDeviceState
{
    UCHAR configuration = 0;   // 0: unconfigured
    UCHAR alternate[5] = {};   // selected alternate per interface 0-4
    ULONG clockRate = 0;       // the device's one sample clock, Hz
    ULONG playbackRate = 0;    // last SET_CUR to endpoint 0x03
    ULONG captureRate = 0;     // last SET_CUR to endpoint 0x82
    ULONG pendingCapture = 0;  // isochronous transfers queued on 0x82
    ULONG pendingPlayback = 0; // ... on 0x03
    ULONG pendingOther = 0;    // any other queued request
    uint64_t inputFrames = 0;  // audio frames sent on 0x82 since plug-in
    uint64_t outputFrames = 0; // audio frames received on 0x03 since plug-in
};
UsbAudioDeviceState UsbAudioDeviceStateNow();

// The bus's frame counter: the machine clock in whole milliseconds.
ULONG UsbCurrentFrame();

// One request the device saw on its control endpoint, in order.
struct UsbControlRecord
{
    USHORT function;         // URB_FUNCTION_*
    UCHAR request;           // class requests: bRequest
    USHORT value;            // wValue (descriptors: type << 8 | index)
    USHORT index;            // wIndex (interface or endpoint; select-interface: interface)
    std::vector<UCHAR> data; // bytes sent to the device (OUT) or answered (IN)
    USBD_STATUS status;
};
std::vector<UsbControlRecord> UsbControlLog();

// The URBs the device took in transfer order on an isochronous endpoint:
// packet lengths per transfer, to check what the driver sends.
std::vector<std::vector<ULONG>> UsbPlaybackPacketLengths();

// ---------------------------------------------------------------- audio

// Samples at the device are signed 32-bit and left-justified: a 24-bit
// sample is the top three bytes, a 16-bit one the top two.
void FeedUsbInputSilence();
// A sine of `hz` at `amplitude` (0 to 1 of full scale) on both channels.
void FeedUsbInputTone(double hz, double amplitude);
// Frames of a WAV file, read with libsndfile; after its end silence, or the
// file again when `loop`. False when the file cannot be read.
bool FeedUsbInputFromWav(const std::string& path, bool loop);
// The device's own output: input frame n carries output frame n - delay,
// both counted from this call; frames before any output are silence.
void FeedUsbInputFromOutput(uint32_t delayFrames);
// Explicit frames, interleaved left-justified: played once, then silence.
void FeedUsbInputFrames(std::vector<int32_t> interleaved);

// Recording of what the device receives on its playback endpoint, decoded,
// interleaved left/right. On from plug-in.
std::vector<int32_t> RecordedUsbOutput();
void ClearRecordedUsbOutput();
// Writes the recording as a WAV file at the device's rate and the playback
// alternate's sample width; false when it cannot be written.
bool WriteRecordedUsbOutputToWav(const std::string& path);

// ---------------------------------------------------------------- faults

enum class UsbRequestKind
{
    DeviceDescriptor,
    ConfigurationDescriptor,
    SelectConfiguration,
    SelectInterface,
    ClassRequest,
    PipeRequest, // reset and abort
    IsochIn,
    IsochOut,
};
// The next `count` requests of `kind` complete at once with `status` (and
// the NTSTATUS the bus maps it to).
void FailUsbRequests(UsbRequestKind kind, USBD_STATUS status, uint32_t count = 1);
// The device answers at most `length` bytes of descriptors of this type.
void ShortenUsbDescriptor(UCHAR descriptorType, ULONG length);
// The wTotalLength the configuration descriptor reports.
void SetUsbConfigurationTotalLength(USHORT totalLength);
// Selecting this alternate setting stalls.
void RefuseUsbAlternate(UCHAR interfaceNumber, UCHAR alternate);
// GET_CUR of the sampling frequency answers exactly these bytes.
void SetUsbSamplingFrequencyAnswer(std::vector<UCHAR> bytes);
// SET_CUR of the sampling frequency to this endpoint stalls.
void RefuseUsbSetSamplingFrequency(UCHAR endpointAddress);
// The next `packets` packets on the endpoint carry `status` and no data.
void FailUsbIsochPackets(UCHAR endpointAddress, USBD_STATUS status, uint32_t packets);
// The next `packets` input packets carry 0 bytes and success.
void SendEmptyUsbInputPackets(uint32_t packets);
void ClearUsbFaults();

} // namespace sim

// Descriptors of a USB Audio Class 1 device at full speed: one 1-ms frame
// per packet. Interface 1 has no endpoints; it is what a host falls back to
// when the capture interface refuses an alternate. Interface 4 is the
// vendor-defined HID interface of the device's register commands.
#include "device_descriptors.h"

#include <sim/usb_device.h>

namespace usb {
namespace {

constexpr UCHAR kCsInterface = 0x24;
constexpr UCHAR kCsEndpoint = 0x25;
constexpr UCHAR kHidDescriptorType = 0x21;
constexpr UCHAR kHidReportDescriptorType = 0x22;
constexpr UCHAR kAudioControlSubclass = 1;
constexpr UCHAR kAudioStreamingSubclass = 2;

// Capture at 24 bits fits 49 frames a packet; at 96 kHz capture uses the
// 16-bit alternate.
const StreamingFormat g_formats[] = {
    {kCaptureInterface, 1, kCaptureEndpoint, 392, 2},
    {kCaptureInterface, 2, kCaptureEndpoint, 294, 3},
    {kPlaybackInterface, 1, kPlaybackEndpoint, 388, 2},
    {kPlaybackInterface, 2, kPlaybackEndpoint, 582, 3},
};

const ULONG g_rates[] = {44100, 48000, 96000};

const UCHAR g_hidReport[] = {
    0x06, 0x00, 0xFF,       // usage page: vendor defined
    0x09, 0x01,             // usage 1
    0xA1, 0x01,             // collection: application
    0x15, 0x00,             // logical minimum 0
    0x26, 0xFF, 0x00,       // logical maximum 255
    0x75, 0x08,             // report size: 8 bits
    0x95, 0x1F,             // report count: 31
    0x09, 0x01, 0x81, 0x02, // input: data, variable, absolute
    0x95, 0x1F,             // report count: 31
    0x09, 0x01, 0x91, 0x02, // output: data, variable, absolute
    0xC0,                   // end collection
};

class CDescriptorWriter
{
public:
    void Bytes(std::initializer_list<unsigned> values)
    {
        for (unsigned value : values) {
            m_bytes.push_back(static_cast<UCHAR>(value));
        }
    }
    void Word(unsigned value) { Bytes({value & 0xFF, (value >> 8) & 0xFF}); }
    void Triple(ULONG value) { Bytes({value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF}); }
    size_t Size() const { return m_bytes.size(); }
    void PatchWord(size_t at, unsigned value)
    {
        m_bytes[at] = static_cast<UCHAR>(value & 0xFF);
        m_bytes[at + 1] = static_cast<UCHAR>((value >> 8) & 0xFF);
    }
    std::vector<UCHAR> Take() { return std::move(m_bytes); }

    void Interface(UCHAR number, UCHAR alternate, UCHAR endpoints, UCHAR cls, UCHAR subclass)
    {
        Bytes(
            {9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, endpoints, cls, subclass, 0, 0});
    }

    void StreamingAlternate(const StreamingFormat& format, UCHAR terminalLink, UCHAR attributes)
    {
        Interface(format.interfaceNumber, format.alternate, 1, USB_DEVICE_CLASS_AUDIO,
                  kAudioStreamingSubclass);
        Bytes({7, kCsInterface, 0x01, terminalLink, 1});
        Word(0x0001); // PCM
        Bytes({8 + 3 * static_cast<unsigned>(sizeof(g_rates) / sizeof(g_rates[0])), kCsInterface,
               0x02, 0x01, kChannels, format.bytesPerSample, format.bytesPerSample * 8u,
               static_cast<unsigned>(sizeof(g_rates) / sizeof(g_rates[0]))});
        for (ULONG rate : g_rates) {
            Triple(rate);
        }
        // Audio-class endpoints are 9 bytes: bRefresh and bSynchAddress follow.
        Bytes({9, USB_ENDPOINT_DESCRIPTOR_TYPE, format.endpoint, attributes});
        Word(format.maxPacketSize);
        Bytes({1, 0, 0});
        Bytes({7, kCsEndpoint, 0x01, 0x01 /* sampling frequency control */, 0});
        Word(0);
    }

private:
    std::vector<UCHAR> m_bytes;
};

void AudioControl(CDescriptorWriter& w)
{
    w.Interface(kControlInterface, 0, 0, USB_DEVICE_CLASS_AUDIO, kAudioControlSubclass);
    const size_t header = w.Size();
    w.Bytes({10, kCsInterface, 0x01});
    w.Word(0x0100);
    w.Word(0); // total length, patched below
    w.Bytes({2, kCaptureInterface, kPlaybackInterface});
    // Playback: USB streaming (1) to speaker (2). Capture: line in (3) to USB streaming (4).
    w.Bytes({12, kCsInterface, 0x02, 1});
    w.Word(0x0101);
    w.Bytes({0, kChannels});
    w.Word(0x0003);
    w.Bytes({0, 0});
    w.Bytes({9, kCsInterface, 0x03, 2});
    w.Word(0x0301);
    w.Bytes({0, 1, 0});
    w.Bytes({12, kCsInterface, 0x02, 3});
    w.Word(0x0603);
    w.Bytes({0, kChannels});
    w.Word(0x0003);
    w.Bytes({0, 0});
    w.Bytes({9, kCsInterface, 0x03, 4});
    w.Word(0x0101);
    w.Bytes({0, 3, 0});
    w.PatchWord(header + 5, static_cast<unsigned>(w.Size() - header));
}

void Hid(CDescriptorWriter& w)
{
    w.Interface(kHidInterface, 0, 2, USB_DEVICE_CLASS_HUMAN_INTERFACE, 0);
    w.Bytes({9, kHidDescriptorType});
    w.Word(0x0111);
    w.Bytes({0, 1, kHidReportDescriptorType});
    w.Word(sizeof(g_hidReport));
    w.Bytes({7, USB_ENDPOINT_DESCRIPTOR_TYPE, kHidInEndpoint, USB_ENDPOINT_TYPE_INTERRUPT});
    w.Word(32);
    w.Bytes({1});
    w.Bytes({7, USB_ENDPOINT_DESCRIPTOR_TYPE, kHidOutEndpoint, USB_ENDPOINT_TYPE_INTERRUPT});
    w.Word(32);
    w.Bytes({1});
}

} // namespace

const StreamingFormat* FindStreamingFormat(UCHAR interfaceNumber, UCHAR alternate)
{
    for (const StreamingFormat& format : g_formats) {
        if (format.interfaceNumber == interfaceNumber && format.alternate == alternate) {
            return &format;
        }
    }
    return nullptr;
}

bool IsSupportedRate(ULONG rate)
{
    for (ULONG supported : g_rates) {
        if (rate == supported) {
            return true;
        }
    }
    return false;
}

std::vector<UCHAR> DeviceDescriptorBytes()
{
    CDescriptorWriter w;
    w.Bytes({18, USB_DEVICE_DESCRIPTOR_TYPE});
    w.Word(0x0110);
    w.Bytes({0, 0, 0, USB_DEFAULT_MAX_PACKET});
    w.Word(sim::kUsbTestVendorId);
    w.Word(sim::kUsbTestProductId);
    w.Word(sim::kUsbTestDeviceRevision);
    w.Bytes({1, 2, 0, 1});
    return w.Take();
}

std::vector<UCHAR> ConfigurationDescriptorBytes()
{
    CDescriptorWriter w;
    w.Bytes({9, USB_CONFIGURATION_DESCRIPTOR_TYPE});
    w.Word(0); // total length, patched below
    w.Bytes({kInterfaceCount, kConfigurationValue, 0, USB_CONFIG_BUS_POWERED, 50});
    AudioControl(w);
    w.Interface(kAuxiliaryInterface, 0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC, 0);
    const UCHAR captureAttributes =
        USB_ENDPOINT_TYPE_ISOCHRONOUS | USB_ENDPOINT_TYPE_ISOCHRONOUS_SYNCHRONIZATION_ASYNCHRONOUS;
    const UCHAR playbackAttributes =
        USB_ENDPOINT_TYPE_ISOCHRONOUS | USB_ENDPOINT_TYPE_ISOCHRONOUS_SYNCHRONIZATION_ADAPTIVE;
    w.Interface(kCaptureInterface, 0, 0, USB_DEVICE_CLASS_AUDIO, kAudioStreamingSubclass);
    w.StreamingAlternate(g_formats[0], 4, captureAttributes);
    w.StreamingAlternate(g_formats[1], 4, captureAttributes);
    w.Interface(kPlaybackInterface, 0, 0, USB_DEVICE_CLASS_AUDIO, kAudioStreamingSubclass);
    w.StreamingAlternate(g_formats[2], 1, playbackAttributes);
    w.StreamingAlternate(g_formats[3], 1, playbackAttributes);
    Hid(w);
    w.PatchWord(2, static_cast<unsigned>(w.Size()));
    return w.Take();
}

std::vector<UCHAR> HidReportDescriptorBytes()
{
    return std::vector<UCHAR>(std::begin(g_hidReport), std::end(g_hidReport));
}

} // namespace usb

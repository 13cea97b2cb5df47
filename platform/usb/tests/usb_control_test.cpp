// The bus's control path: descriptors, configuration and interface
// selection, the sampling-frequency requests, and their injected faults.
#include "usb_bus_fixture.h"

#include "case_name.h"

#include <gmock/gmock.h>

namespace usbtest {
namespace {

using testing::ElementsAre;

class UsbControl : public UsbBusTest
{
};

TEST_F(UsbControl, DeviceDescriptorCarriesTheTestIdentifiers)
{
    USB_DEVICE_DESCRIPTOR device = {};
    URB urb;
    ProbeBuildDescriptorRequest(&urb, USB_DEVICE_DESCRIPTOR_TYPE, &device, sizeof(device));
    ASSERT_EQ(CallSync(m_pdo, &urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, 18u);
    EXPECT_EQ(device.bDescriptorType, USB_DEVICE_DESCRIPTOR_TYPE);
    EXPECT_EQ(USHORT{device.idVendor}, sim::kUsbTestVendorId);
    EXPECT_EQ(USHORT{device.idProduct}, sim::kUsbTestProductId);
    EXPECT_EQ(USHORT{device.bcdDevice}, sim::kUsbTestDeviceRevision);
    EXPECT_EQ(device.bNumConfigurations, 1);
}

TEST_F(UsbControl, ShortReadOfTheConfigurationGivesItsHeaderAndTotalLength)
{
    UCHAR header[9] = {};
    URB urb;
    ProbeBuildDescriptorRequest(&urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, header, sizeof(header));
    ASSERT_EQ(CallSync(m_pdo, &urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, 9u);
    const auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(header);
    const std::vector<UCHAR> whole = ReadConfiguration(m_pdo);
    EXPECT_EQ(USHORT{configuration->wTotalLength}, whole.size());
    EXPECT_EQ(configuration->bNumInterfaces, 5);
}

TEST_F(UsbControl, InterfacesAndEndpointsAreTheOnesTheDriverUses)
{
    std::vector<UCHAR> bytes = ReadConfiguration(m_pdo);
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    struct Expected
    {
        LONG number, alternate;
        UCHAR endpoint;
        USHORT maxPacket;
    };
    const Expected streaming[] = {
        {2, 1, 0x82, 392}, {2, 2, 0x82, 294}, {3, 1, 0x03, 388}, {3, 2, 0x03, 582}};
    for (const Expected& e : streaming) {
        PUSB_INTERFACE_DESCRIPTOR interface = USBD_ParseConfigurationDescriptorEx(
            configuration, configuration, e.number, e.alternate, -1, -1, -1);
        ASSERT_NE(interface, nullptr) << e.number << "/" << e.alternate;
        PUSB_ENDPOINT_DESCRIPTOR endpoint = ProbeFirstEndpoint(configuration, interface);
        ASSERT_NE(endpoint, nullptr);
        EXPECT_EQ(endpoint->bEndpointAddress, e.endpoint);
        EXPECT_EQ(endpoint->bmAttributes & USB_ENDPOINT_TYPE_MASK, USB_ENDPOINT_TYPE_ISOCHRONOUS);
        EXPECT_EQ(USHORT{endpoint->wMaxPacketSize}, e.maxPacket);
    }
    // Interface 1 has alternate 0 only, the streaming ones no third alternate.
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, 1, -1, -1, -1),
              nullptr);
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(configuration, configuration, 2, 3, -1, -1, -1),
              nullptr);
    EXPECT_NE(USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1,
                                                  USB_DEVICE_CLASS_HUMAN_INTERFACE, -1, -1),
              nullptr);
}

TEST_F(UsbControl, SelectConfigurationFillsEveryInterfaceAndItsPipes)
{
    Configure();
    EXPECT_NE(m_handle, nullptr);
    auto* at = reinterpret_cast<UCHAR*>(&m_configurationUrb->UrbSelectConfiguration.Interface);
    const ULONG expectedPipes[] = {0, 0, 0, 0, 2};
    for (UCHAR i = 0; i < 5; ++i) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        EXPECT_EQ(info->InterfaceNumber, i);
        EXPECT_EQ(info->AlternateSetting, 0);
        EXPECT_NE(info->InterfaceHandle, nullptr);
        EXPECT_EQ(info->NumberOfPipes, expectedPipes[i]);
        at += info->Length;
    }
    const sim::UsbAudioDeviceState state = sim::UsbAudioDeviceStateNow();
    EXPECT_EQ(state.configuration, 1);
}

TEST_F(UsbControl, SelectInterfaceOpensTheStreamingPipe)
{
    Configure();
    PURB urb = ProbeCreateSelectInterface(
        reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_configuration.data()), m_handle, 2, 2);
    ASSERT_NE(urb, nullptr);
    ASSERT_EQ(CallSync(m_pdo, urb), STATUS_SUCCESS);
    const USBD_INTERFACE_INFORMATION& info = urb->UrbSelectInterface.Interface;
    EXPECT_EQ(info.Class, USB_DEVICE_CLASS_AUDIO);
    ASSERT_EQ(info.NumberOfPipes, 1u);
    EXPECT_EQ(info.Pipes[0].EndpointAddress, 0x82);
    EXPECT_EQ(info.Pipes[0].MaximumPacketSize, 294);
    EXPECT_EQ(info.Pipes[0].PipeType, UsbdPipeTypeIsochronous);
    EXPECT_EQ(info.Pipes[0].Interval, 1);
    EXPECT_NE(info.Pipes[0].PipeHandle, nullptr);
    ExFreePool(urb);
    EXPECT_EQ(sim::UsbAudioDeviceStateNow().alternate[2], 2);
    EXPECT_EQ(SelectAlternate(2, 0), nullptr);
}

TEST_F(UsbControl, RefusedAlternateStallsAndKeepsTheOldSetting)
{
    Configure();
    sim::RefuseUsbAlternate(2, 2);
    NTSTATUS status;
    EXPECT_EQ(SelectAlternate(2, 2, &status), nullptr);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(sim::UsbControlLog().back().status, USBD_STATUS_STALL_PID);
    EXPECT_EQ(sim::UsbAudioDeviceStateNow().alternate[2], 0);
    EXPECT_NE(SelectAlternate(2, 1), nullptr);
    EXPECT_EQ(SelectAlternate(2, 0), nullptr);
}

TEST_F(UsbControl, SelectionWithAStaleConfigurationHandleIsInvalid)
{
    Configure();
    URB unconfigure = {};
    UsbBuildSelectConfigurationRequest(&unconfigure,
                                       (USHORT)sizeof(struct _URB_SELECT_CONFIGURATION), NULL);
    ASSERT_EQ(CallSync(m_pdo, &unconfigure), STATUS_SUCCESS);
    EXPECT_EQ(sim::UsbAudioDeviceStateNow().configuration, 0);
    NTSTATUS status;
    SelectAlternate(3, 2, &status);
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
}

TEST_F(UsbControl, SamplingFrequencyTravelsAsThreeLittleEndianBytes)
{
    Configure();
    ASSERT_EQ(SetRate(0x03, 96000), STATUS_SUCCESS);
    ASSERT_EQ(SetRate(0x82, 96000), STATUS_SUCCESS);
    const std::vector<sim::UsbControlRecord> log = sim::UsbControlLog();
    ASSERT_GE(log.size(), 2u);
    const sim::UsbControlRecord& playback = log[log.size() - 2];
    EXPECT_EQ(playback.function, URB_FUNCTION_CLASS_ENDPOINT);
    EXPECT_EQ(playback.request, 0x01);
    EXPECT_EQ(playback.value, 0x0100);
    EXPECT_EQ(playback.index, 0x03);
    EXPECT_THAT(playback.data, ElementsAre(0x00, 0x77, 0x01));
    EXPECT_EQ(log.back().index, 0x82);

    URB urb;
    UCHAR answer[3] = {};
    ProbeBuildFrequencyRequest(&urb, TRUE, 0, answer);
    ASSERT_EQ(CallSync(m_pdo, &urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 3u);
    EXPECT_THAT(answer, ElementsAre(0x00, 0x77, 0x01));
    EXPECT_EQ(sim::UsbAudioDeviceStateNow().clockRate, 96000u);
}

struct FrequencyCase
{
    const char* name;
    std::vector<UCHAR> answer;
    ULONG length;
    ULONG rate;
};
Q57_PRINT_CASE_AS_NAME(FrequencyCase)

class UsbFrequencyAnswer : public UsbBusTest, public testing::WithParamInterface<FrequencyCase>
{
};

TEST_P(UsbFrequencyAnswer, GetCurAnswersWhatTheDeviceIsToldTo)
{
    Configure();
    sim::SetUsbSamplingFrequencyAnswer(GetParam().answer);
    URB urb;
    UCHAR answer[3] = {};
    ProbeBuildFrequencyRequest(&urb, TRUE, 0, answer);
    ASSERT_EQ(CallSync(m_pdo, &urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, GetParam().length);
    EXPECT_EQ(answer[0] | answer[1] << 8 | answer[2] << 16, static_cast<int>(GetParam().rate));
}

INSTANTIATE_TEST_SUITE_P(Answers, UsbFrequencyAnswer,
                         testing::Values(FrequencyCase{"rate48000", {0x80, 0xBB, 0x00}, 3, 48000},
                                         FrequencyCase{"twoBytes", {0x44, 0xAC}, 2, 44100},
                                         FrequencyCase{"rate68Hz", {0x44, 0x00, 0x00}, 3, 68}),
                         sim::CaseName());

TEST_F(UsbControl, UnsupportedOrRefusedRatesStall)
{
    Configure();
    EXPECT_EQ(SetRate(0x82, 68), STATUS_UNSUCCESSFUL);
    sim::RefuseUsbSetSamplingFrequency(0x82);
    EXPECT_EQ(SetRate(0x82, 48000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(SetRate(0x03, 48000), STATUS_SUCCESS);
    const sim::UsbAudioDeviceState state = sim::UsbAudioDeviceStateNow();
    EXPECT_EQ(state.playbackRate, 48000u);
    EXPECT_EQ(state.captureRate, 44100u);
}

TEST_F(UsbControl, ShortenedAndMislabelledDescriptorsReachTheClient)
{
    sim::ShortenUsbDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 17);
    sim::SetUsbConfigurationTotalLength(8);
    UCHAR buffer[18] = {};
    URB urb;
    ProbeBuildDescriptorRequest(&urb, USB_DEVICE_DESCRIPTOR_TYPE, buffer, sizeof(buffer));
    ASSERT_EQ(CallSync(m_pdo, &urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, 17u);
    ProbeBuildDescriptorRequest(&urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, buffer, 9);
    ASSERT_EQ(CallSync(m_pdo, &urb), STATUS_SUCCESS);
    EXPECT_EQ(USHORT{reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(buffer)->wTotalLength}, 8);
}

struct RequestFaultCase
{
    const char* name;
    sim::UsbRequestKind kind;
    USBD_STATUS status;
    NTSTATUS expected;
};
Q57_PRINT_CASE_AS_NAME(RequestFaultCase)

class UsbRequestFault : public UsbBusTest, public testing::WithParamInterface<RequestFaultCase>
{
};

TEST_P(UsbRequestFault, FailsTheNextRequestOfItsKindOnly)
{
    sim::FailUsbRequests(GetParam().kind, GetParam().status, 1);
    UCHAR buffer[18] = {};
    URB urb;
    const UCHAR type = GetParam().kind == sim::UsbRequestKind::DeviceDescriptor
                           ? USB_DEVICE_DESCRIPTOR_TYPE
                           : USB_CONFIGURATION_DESCRIPTOR_TYPE;
    ProbeBuildDescriptorRequest(&urb, type, buffer, 9);
    EXPECT_EQ(CallSync(m_pdo, &urb), GetParam().expected);
    EXPECT_EQ(urb.UrbHeader.Status, GetParam().status);
    EXPECT_EQ(CallSync(m_pdo, &urb), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbRequestFault,
    testing::Values(RequestFaultCase{"deviceGone", sim::UsbRequestKind::DeviceDescriptor,
                                     USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED},
                    RequestFaultCase{"stall", sim::UsbRequestKind::ConfigurationDescriptor,
                                     USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL},
                    RequestFaultCase{"notResponding", sim::UsbRequestKind::DeviceDescriptor,
                                     USBD_STATUS_DEV_NOT_RESPONDING, STATUS_UNSUCCESSFUL}),
    sim::CaseName());

TEST_F(UsbControl, PortStatusFollowsThePlug)
{
    ULONG portStatus = 0;
    KEVENT done;
    IO_STATUS_BLOCK ioStatus;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, m_pdo, NULL, 0,
                                             NULL, 0, TRUE, &done, &ioStatus);
    ASSERT_NE(irp, nullptr);
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &portStatus;
    EXPECT_EQ(IofCallDriver(m_pdo, irp), STATUS_SUCCESS);
    EXPECT_EQ(portStatus, ULONG(USBD_PORT_ENABLED | USBD_PORT_CONNECTED));
}

} // namespace
} // namespace usbtest

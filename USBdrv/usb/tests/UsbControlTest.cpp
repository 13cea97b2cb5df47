// The engine's USB requests on the simulated device: descriptors, the
// configuration and its pipe table, the alternate settings and the two
// sampling-frequency requests, with the device's refusals and odd answers.
#include "USBdrv/PoolTags.h"
#include "USBdrv/engine/tests/EngineRig.h"

#include "case_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testing::ElementsAre;

class UsbControlTest : public testing::Test
{
protected:
    CEngineRig m_rig;
    CUsbCommon& m_engine = m_rig.m_engine;

    static size_t CountRequests(USHORT function, USHORT value)
    {
        const auto log = sim::UsbControlLog();
        return std::count_if(log.begin(), log.end(), [&](const sim::UsbControlRecord& r) {
            return r.function == function && r.value == value;
        });
    }
    static std::vector<sim::UsbControlRecord> Requests(USHORT function)
    {
        std::vector<sim::UsbControlRecord> found;
        for (const sim::UsbControlRecord& r : sim::UsbControlLog()) {
            if (r.function == function) {
                found.push_back(r);
            }
        }
        return found;
    }
};

TEST_F(UsbControlTest, DeviceStartReadsBothDescriptorsAndConfiguresEveryInterface)
{
    ASSERT_EQ(STATUS_SUCCESS, m_rig.Open(48000, 256, 4));
    ASSERT_NE(nullptr, m_engine.m_deviceDescriptor);
    EXPECT_EQ(USB_DEVICE_DESCRIPTOR_TYPE, m_engine.m_deviceDescriptor->bDescriptorType);
    ASSERT_NE(nullptr, m_engine.m_configDescriptor);
    EXPECT_EQ(m_engine.m_configDescriptor->bNumInterfaces, m_engine.m_interfaceCount);
    EXPECT_NE(nullptr, m_engine.m_configHandle);
    for (uint32_t i = 0; i < m_engine.m_interfaceCount; ++i) {
        EXPECT_EQ(i, m_engine.m_interfaces[i]->InterfaceNumber);
    }
    EXPECT_EQ(1, sim::UsbAudioDeviceStateNow().configuration);
}

TEST_F(UsbControlTest, ASeventeenByteDeviceDescriptorIsAskedThreeTimesThenFailsTheStart)
{
    sim::ShortenUsbDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 17);
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, m_rig.Open(48000, 256, 4));
    EXPECT_EQ(3u, CountRequests(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE,
                                USB_DEVICE_DESCRIPTOR_TYPE << 8));
    EXPECT_EQ(nullptr, m_engine.m_deviceDescriptor);
}

TEST_F(UsbControlTest, ATotalLengthBelowNineFailsTheStart)
{
    sim::SetUsbConfigurationTotalLength(8);
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, m_rig.Open(48000, 256, 4));
    EXPECT_EQ(nullptr, m_engine.m_configDescriptor);
}

// A configuration descriptor of interface descriptors at alternate 0.
std::vector<UCHAR> ConfigurationWith(std::vector<UCHAR> interfaceNumbers)
{
    std::vector<UCHAR> bytes = {9,
                                USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                0,
                                0,
                                static_cast<UCHAR>(interfaceNumbers.size()),
                                1,
                                0,
                                0x80,
                                50};
    for (UCHAR number : interfaceNumbers) {
        bytes.insert(bytes.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, number, 0, 0, 1, 2, 0, 0});
    }
    bytes[2] = static_cast<UCHAR>(bytes.size());
    return bytes;
}

TEST_F(UsbControlTest, TheInterfaceListCountsUpToTheHighestInterfaceNumber)
{
    for (const std::vector<UCHAR>& numbers :
         {std::vector<UCHAR>{0, 1, 2, 3}, std::vector<UCHAR>{0, 5}}) {
        std::vector<UCHAR> bytes = ConfigurationWith(numbers);
        PUSBD_INTERFACE_LIST_ENTRY list = m_engine.BuildInterfaceList(
            reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data()));
        ASSERT_NE(nullptr, list);
        for (size_t i = 0; i < numbers.size(); ++i) {
            ASSERT_NE(nullptr, list[i].InterfaceDescriptor);
            EXPECT_EQ(numbers[i], list[i].InterfaceDescriptor->bInterfaceNumber);
            EXPECT_EQ(0, list[i].InterfaceDescriptor->bAlternateSetting);
        }
        EXPECT_EQ(nullptr, list[numbers.size()].InterfaceDescriptor);
        ExFreePool(list);
    }
}

TEST_F(UsbControlTest, OnlyTheFirstThirtyPipesEnterThePipeTable)
{
    // Two interface records of 20 pipes each, as a selection returns them.
    constexpr ULONG kPipes = 20;
    const USHORT bytes = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(kPipes));
    m_engine.m_interfaces = static_cast<PUSBD_INTERFACE_INFORMATION*>(ExAllocatePoolWithTag(
        NonPagedPool, 2 * sizeof(PUSBD_INTERFACE_INFORMATION), POOLTAG_ENGINE));
    m_engine.m_interfaceCount = 2;
    for (UCHAR i = 0; i < 2; ++i) {
        auto* record = static_cast<PUSBD_INTERFACE_INFORMATION>(
            ExAllocatePoolWithTag(NonPagedPool, bytes, POOLTAG_ENGINE));
        RtlZeroMemory(record, bytes);
        record->Length = bytes;
        record->InterfaceNumber = i;
        record->NumberOfPipes = kPipes;
        m_engine.m_interfaces[i] = record;
    }
    m_engine.RebuildPipeTable();
    EXPECT_EQ(30u, m_engine.m_pipeCount);
    EXPECT_EQ(&m_engine.m_interfaces[0]->Pipes[0], m_engine.m_pipes[0]);
    EXPECT_EQ(&m_engine.m_interfaces[1]->Pipes[9], m_engine.m_pipes[29]);
    m_engine.FreeInterfaceRecords();
    EXPECT_EQ(0u, m_engine.m_pipeCount);
}

TEST_F(UsbControlTest, AnAlternateTheConfigurationLacksIsRefusedWithoutAskingTheDevice)
{
    ASSERT_EQ(STATUS_SUCCESS, m_rig.Open(48000, 256, 4));
    const size_t before = sim::UsbControlLog().size();
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_engine.SelectInterface(3, 7));
    EXPECT_EQ(before, sim::UsbControlLog().size());
}

TEST_F(UsbControlTest, TheStreamingAlternatesGiveOneIsochronousPipePerDirection)
{
    ASSERT_EQ(STATUS_SUCCESS, m_rig.Open(48000, 256, 4));
    ASSERT_EQ(STATUS_SUCCESS, m_engine.SelectStreamingAlternates());
    const sim::UsbAudioDeviceState state = sim::UsbAudioDeviceStateNow();
    EXPECT_EQ(2, state.alternate[2]);
    EXPECT_EQ(2, state.alternate[3]);
    std::vector<UCHAR> endpoints;
    for (uint32_t i = 0; i < m_engine.m_pipeCount; ++i) {
        if (m_engine.m_pipes[i]->PipeType == UsbdPipeTypeIsochronous) {
            endpoints.push_back(m_engine.m_pipes[i]->EndpointAddress);
        }
    }
    EXPECT_THAT(endpoints, testing::UnorderedElementsAre(0x82, 0x03));
}

TEST_F(UsbControlTest, CaptureRefusingItsAlternateFallsBackAndFailsTheStart)
{
    sim::RefuseUsbAlternate(2, 2);
    ASSERT_EQ(STATUS_SUCCESS, m_rig.Open(48000, 256, 4));
    EXPECT_FALSE(NT_SUCCESS(m_engine.SelectStreamingAlternates()));
    const std::vector<sim::UsbControlRecord> selections = Requests(URB_FUNCTION_SELECT_INTERFACE);
    ASSERT_FALSE(selections.empty());
    EXPECT_EQ(1, selections.back().index);
    EXPECT_EQ(0, sim::UsbAudioDeviceStateNow().alternate[1]);
    // Playback alone would leave every capture client without input.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_engine.StartStreams());
    EXPECT_EQ(nullptr, m_engine.m_inputStream);
    EXPECT_EQ(nullptr, m_engine.m_outputStream);
    EXPECT_EQ(0, m_engine.m_streaming);
}

TEST_F(UsbControlTest, SetCurSendsTheRateToBothEndpointsLeastSignificantByteFirst)
{
    ASSERT_EQ(STATUS_SUCCESS, m_rig.Open(48000, 256, 4));
    const size_t before = Requests(URB_FUNCTION_CLASS_ENDPOINT).size();
    ASSERT_EQ(STATUS_SUCCESS, m_engine.SetSampleRate(96000));
    const std::vector<sim::UsbControlRecord> sets = Requests(URB_FUNCTION_CLASS_ENDPOINT);
    ASSERT_EQ(before + 2, sets.size());
    for (size_t i = 0; i < 2; ++i) {
        const sim::UsbControlRecord& r = sets[before + i];
        EXPECT_EQ(0x01, r.request);
        EXPECT_EQ(0x0100, r.value);
        EXPECT_EQ(i == 0 ? 0x03 : 0x82, r.index);
        EXPECT_THAT(r.data, ElementsAre(0x00, 0x77, 0x01));
    }
    EXPECT_EQ(96000u, m_rig.m_status.sampleRate);
    EXPECT_EQ(96000u, m_engine.m_settings.sampleRate);
    EXPECT_EQ(98u, m_engine.m_inFramesPerPacket);
}

TEST_F(UsbControlTest, EitherEndpointRefusingTheRateLeavesTheRateAsItWas)
{
    ASSERT_EQ(STATUS_SUCCESS, m_rig.Open(48000, 256, 4));
    for (UCHAR endpoint : {UCHAR{0x03}, UCHAR{0x82}}) {
        sim::RefuseUsbSetSamplingFrequency(endpoint);
        EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, m_engine.SetSampleRate(44100)) << int(endpoint);
        EXPECT_EQ(48000u, m_rig.m_status.sampleRate);
        EXPECT_EQ(48000u, m_engine.m_settings.sampleRate);
        EXPECT_EQ(50u, m_engine.m_inFramesPerPacket);
        sim::ClearUsbFaults();
    }
}

TEST_F(UsbControlTest, ARateOutsideTheTableIsRefusedWithoutARequest)
{
    ASSERT_EQ(STATUS_SUCCESS, m_rig.Open(48000, 256, 4));
    const size_t before = sim::UsbControlLog().size();
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_engine.SetSampleRate(22050));
    EXPECT_EQ(before, sim::UsbControlLog().size());
}

struct GetCurCase
{
    const char* name;
    std::vector<UCHAR> answer;
    NTSTATUS status;
    uint32_t rate; // after the read, from 44100
};
Q57_PRINT_CASE_AS_NAME(GetCurCase)

class UsbGetCurTest : public UsbControlTest, public testing::WithParamInterface<GetCurCase>
{
};

TEST_P(UsbGetCurTest, OnlyAWholeAnswerNamingASupportedRateReplacesTheRate)
{
    const GetCurCase& c = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, m_rig.Open(44100, 256, 4));
    sim::SetUsbSamplingFrequencyAnswer(c.answer);
    uint32_t rate = 44100;
    EXPECT_EQ(c.status, m_engine.ReadDeviceRate(&rate));
    EXPECT_EQ(c.rate, rate);
    const std::vector<sim::UsbControlRecord> gets = Requests(URB_FUNCTION_CLASS_INTERFACE);
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(0x81, gets.back().request);
    EXPECT_EQ(0x0100, gets.back().value);
    EXPECT_EQ(0, gets.back().index);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UsbGetCurTest,
    testing::Values(GetCurCase{"rate48000", {0x80, 0xBB, 0x00}, STATUS_SUCCESS, 48000},
                    GetCurCase{"rate96000", {0x00, 0x77, 0x01}, STATUS_SUCCESS, 96000},
                    GetCurCase{"twoBytes", {0x80, 0xBB}, STATUS_DEVICE_DATA_ERROR, 44100},
                    GetCurCase{"rate22050", {0x22, 0x56, 0x00}, STATUS_DEVICE_DATA_ERROR, 44100},
                    GetCurCase{"zero", {0x00, 0x00, 0x00}, STATUS_DEVICE_DATA_ERROR, 44100}),
    sim::CaseName());

TEST_F(UsbControlTest, UnconfigureForgetsTheHandleAndThePipes)
{
    ASSERT_EQ(STATUS_SUCCESS, m_rig.Open(48000, 256, 4));
    EXPECT_EQ(STATUS_SUCCESS, m_engine.Unconfigure());
    EXPECT_EQ(nullptr, m_engine.m_configHandle);
    EXPECT_EQ(nullptr, m_engine.m_interfaces);
    EXPECT_EQ(0u, m_engine.m_pipeCount);
    EXPECT_EQ(0, sim::UsbAudioDeviceStateNow().configuration);
    EXPECT_EQ(STATUS_DEVICE_DOES_NOT_EXIST, m_engine.SelectInterface(2, 2));
}

} // namespace

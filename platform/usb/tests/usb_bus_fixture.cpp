#include "usb_bus_fixture.h"

namespace usbtest {

void UsbBusTest::SetUp()
{
    m_pdo = sim::PlugInUsbAudioDevice();
    ASSERT_NE(m_pdo, nullptr);
}

void UsbBusTest::TearDown()
{
    if (m_configurationUrb != nullptr) {
        ExFreePool(m_configurationUrb);
    }
    if (sim::UsbAudioDevicePresent()) {
        sim::UnplugUsbAudioDevice();
    }
}

void UsbBusTest::Configure()
{
    m_configuration = ReadConfiguration(m_pdo);
    ASSERT_FALSE(m_configuration.empty());
    m_configurationUrb = ProbeCreateConfigurationRequest(
        reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_configuration.data()));
    ASSERT_NE(m_configurationUrb, nullptr);
    ASSERT_EQ(CallSync(m_pdo, m_configurationUrb), STATUS_SUCCESS);
    m_handle = m_configurationUrb->UrbSelectConfiguration.ConfigurationHandle;
}

USBD_PIPE_HANDLE UsbBusTest::SelectAlternate(UCHAR interfaceNumber, UCHAR alternate,
                                             NTSTATUS* status)
{
    PURB urb = ProbeCreateSelectInterface(
        reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_configuration.data()), m_handle,
        interfaceNumber, alternate);
    EXPECT_NE(urb, nullptr);
    if (urb == nullptr) {
        return NULL;
    }
    const NTSTATUS result = CallSync(m_pdo, urb);
    if (status != nullptr) {
        *status = result;
    }
    USBD_PIPE_HANDLE pipe = NULL;
    if (NT_SUCCESS(result) && urb->UrbSelectInterface.Interface.NumberOfPipes > 0) {
        pipe = urb->UrbSelectInterface.Interface.Pipes[0].PipeHandle;
    }
    ExFreePool(urb);
    return pipe;
}

NTSTATUS UsbBusTest::SetRate(UCHAR endpoint, ULONG rate)
{
    URB urb;
    UCHAR bytes[3] = {static_cast<UCHAR>(rate), static_cast<UCHAR>(rate >> 8),
                      static_cast<UCHAR>(rate >> 16)};
    ProbeBuildFrequencyRequest(&urb, FALSE, endpoint, bytes);
    return CallSync(m_pdo, &urb);
}

NTSTATUS UsbBusTest::PipeRequest(USHORT function, USBD_PIPE_HANDLE pipe)
{
    URB urb;
    ProbeBuildPipeRequest(&urb, function, pipe);
    return CallSync(m_pdo, &urb);
}

std::vector<std::unique_ptr<CTransfer>> UsbBusTest::Stream(USBD_PIPE_HANDLE pipe, bool in,
                                                           int count, ULONG packets,
                                                           ULONG packetBytes,
                                                           std::function<void(CTransfer&)> observe)
{
    m_streaming = true;
    std::vector<std::unique_ptr<CTransfer>> transfers;
    for (int i = 0; i < count; ++i) {
        auto transfer = std::make_unique<CTransfer>(m_pdo, pipe, in, packets, packetBytes);
        transfer->onComplete = [this, observe](CTransfer& done) {
            if (observe) {
                observe(done);
            }
            return m_streaming.load() && NT_SUCCESS(done.lastStatus);
        };
        EXPECT_EQ(transfer->Submit(), STATUS_PENDING);
        transfers.push_back(std::move(transfer));
    }
    return transfers;
}

void UsbBusTest::StopStreaming(std::vector<std::unique_ptr<CTransfer>>& transfers)
{
    m_streaming = false;
    AdvanceMs(40);
    for (const auto& transfer : transfers) {
        EXPECT_NE(transfer->lastStatus, STATUS_PENDING);
    }
}

} // namespace usbtest

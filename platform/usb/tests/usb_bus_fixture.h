// A plugged-in device with the test client's helpers: configure, select
// streaming alternates, set the rate, and run transfers for a while.
#pragma once

#include "usb_test_client.h"

#include <sim/clock.h>
#include <sim/usb_device.h>

#include <gtest/gtest.h>

#include <memory>

namespace usbtest {

class UsbBusTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Alternate 0 everywhere; the answer is kept in m_configurationUrb.
    void Configure();
    // The pipe of the streaming alternate, or NULL when refused.
    USBD_PIPE_HANDLE SelectAlternate(UCHAR interfaceNumber, UCHAR alternate,
                                     NTSTATUS* status = nullptr);
    NTSTATUS SetRate(UCHAR endpoint, ULONG rate);
    NTSTATUS PipeRequest(USHORT function, USBD_PIPE_HANDLE pipe);
    void AdvanceMs(int64_t ms) { sim::Advance(std::chrono::milliseconds(ms)); }

    // `count` transfers, submitted, that resubmit themselves until
    // StopStreaming; `observe` sees each completion first.
    std::vector<std::unique_ptr<CTransfer>> Stream(USBD_PIPE_HANDLE pipe, bool in, int count,
                                                   ULONG packets, ULONG packetBytes,
                                                   std::function<void(CTransfer&)> observe = {});
    // Lets every transfer come back, without resubmitting.
    void StopStreaming(std::vector<std::unique_ptr<CTransfer>>& transfers);

    PDEVICE_OBJECT m_pdo = nullptr;
    std::vector<UCHAR> m_configuration;
    PURB m_configurationUrb = nullptr;
    USBD_CONFIGURATION_HANDLE m_handle = nullptr;
    std::atomic<bool> m_streaming{false};
};

} // namespace usbtest

// The probe adapter driver on a small bus of the test's own, driven through
// the I/O manager: AddDevice, START and REMOVE as the PnP manager sends them.
// The bus answers the standard bus interface with a DMA adapter whose
// common buffers come from pool.
#pragma once

#include "pc_probe.h"

#include <sim/audio_client.h>
#include <sim/test_bus.h>

#include <gtest/gtest.h>

namespace pctest {

// A 16-bit stereo PCM range over [minRate, maxRate].
KSDATARANGE_AUDIO PcmRange(ULONG minRate, ULONG maxRate);

class ProbeAdapterTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    NTSTATUS SendPnp(UCHAR minor);
    NTSTATUS SendDevicePower(DEVICE_POWER_STATE state);
    void RemoveAdapter();

    sim::TestBus m_bus;
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
    bool m_removed = false;
};

} // namespace pctest

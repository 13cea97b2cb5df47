// The driver with clients in simulated user processes: the control
// interface opened through its device interface, and surprise removal while
// the ASIO host, the panel and the audio side all stream or hold mappings.

#include "USBdrv/pnp/tests/DriverRig.h"
#include "USBdrv/pnp/tests/PluggedDriverTest.h"
#include "USBdrv/pnp/tests/SessionClient.h"

#include <sim/clock.h>
#include <sim/pnp.h>
#include <sim/registry.h>
#include <sim/usb_device.h>

#include <gtest/gtest.h>

#include <chrono>

namespace drvtest {
namespace {

class SessionTest : public TPluggedDriverTest<>
{
};

TEST_F(SessionTest, TheControlInterfaceOpensAndIdentifiesItself)
{
    CSessionClient client("panel", ControlPath());
    ASSERT_TRUE(client.Opened());
    uint32_t major = 0;
    uint32_t minor = 0;
    ASSERT_TRUE(client.Identify(&major, &minor));
    EXPECT_EQ(major, DRV_INTERFACE_VERSION_MAJOR);
    EXPECT_EQ(minor, DRV_INTERFACE_VERSION_MINOR);
    // An open handle keeps an orderly removal from starting.
    EXPECT_EQ(sim::RemoveDevice(UsbPdo()), STATUS_UNSUCCESSFUL);
    client.CloseDevice();
}

TEST_F(SessionTest, SurpriseRemovalWhileEveryoneStreamsLeavesNothingBehind)
{
    CSessionClient panel("panel", ControlPath());
    CSessionClient asio("host", ControlPath());
    ASSERT_TRUE(panel.MapStatus(false));
    ASSERT_TRUE(panel.SetUnmapEvent());
    ASSERT_TRUE(asio.MapStatus(true));
    ASSERT_TRUE(asio.StartAsio(0x3, 0x3, Engine()->m_latency));
    BusStreamParams render{DRVDIR_OUTPUT, 0, 0, 2};
    CallBus(BUSREQ_START, &render);
    sim::Advance(std::chrono::milliseconds(50));
    DrvStatus status{};
    ASSERT_TRUE(asio.ReadStatus(&status));
    EXPECT_NE(status.sampleRate, 0u);

    // The device-stop step and the engine's destruction each save the block
    // once; a third save would fail and be counted.
    sim::FailNthRegistryCall(sim::RegistryCall::SetValueKey, 3, STATUS_UNSUCCESSFUL);
    sim::UnplugUsbAudioDevice();
    EXPECT_EQ(FdoExtension()->pnpState, DRVPNP_SURPRISE_REMOVED);
    EXPECT_EQ(panel.UnmapSignals(), 1u);
    // The views stay valid until their owners let go.
    EXPECT_TRUE(panel.ReadStatus(&status));
    DrvCommand identify = CSessionClient::Command(DRVCLASS_DRIVER, DRVCMD_DRIVER_IDENTIFY);
    EXPECT_FALSE(asio.Send(&identify));

    asio.Exit();
    ASSERT_NE(Fdo(), nullptr); // the panel's handle is still open
    panel.CloseDevice();
    EXPECT_EQ(Fdo(), nullptr);
    EXPECT_EQ(panel.UnmapSignals(), 0u);
    panel.Exit();
    EXPECT_EQ(sim::InjectedRegistryFailures(), 0u);
    EXPECT_EQ(sim::LoadedDriver(kService), nullptr);
    EXPECT_TRUE(sim::DeviceTree().empty());
}

} // namespace
} // namespace drvtest

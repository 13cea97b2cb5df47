// The driver as the PnP manager runs it: plug-in and start with the child,
// orderly removal and stop with the audio side holding the interface,
// stop and restart, surprise removal and unload.

#include "USBdrv/pnp/tests/DriverRig.h"

#include "shared/DrvControlGuid.h"
#include "USBdrv/PoolTags.h"

#include <sim/debug_output.h>
#include <sim/pnp.h>
#include <sim/pool.h>
#include <sim/usb_device.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace drvtest {
namespace {

std::vector<sim::DeviceNodeInfo> NodesOf(const wchar_t* service)
{
    std::vector<sim::DeviceNodeInfo> nodes;
    for (const sim::DeviceNodeInfo& node : sim::DeviceTree()) {
        if (node.service == service) {
            nodes.push_back(node);
        }
    }
    return nodes;
}

size_t EnabledControlInterfaces()
{
    const auto interfaces = sim::DeviceInterfaces(GUID_DEVINTERFACE_DRVCONTROL);
    return static_cast<size_t>(std::count_if(interfaces.begin(), interfaces.end(),
                                             [](const auto& info) { return info.enabled; }));
}

class DriverPnpTest : public ::testing::Test
{
protected:
    void Install(bool withAudioSide = true)
    {
        InstallDrivers(withAudioSide);
        PlugIn();
        ASSERT_NE(Fdo(), nullptr);
    }

    void TearDown() override
    {
        if (Plugged()) {
            Unplug();
        }
    }
};

TEST_F(DriverPnpTest, PlugInStartsTheDeviceWithItsControlInterfaceAndChild)
{
    Install();
    const auto usb = NodesOf(kService);
    ASSERT_EQ(usb.size(), 1u);
    EXPECT_EQ(usb[0].state, sim::DeviceNodeState::Started);
    EXPECT_TRUE(usb[0].capabilities.SurpriseRemovalOK);
    EXPECT_EQ(FdoExtension()->pnpState, DRVPNP_STARTED);
    EXPECT_NE(Device(), nullptr);
    EXPECT_EQ(EnabledControlInterfaces(), 1u);
    EXPECT_FALSE(ControlPath().empty());

    const auto child = NodesOf(kAudioService);
    ASSERT_EQ(child.size(), 1u);
    EXPECT_EQ(child[0].pdo, Child());
    EXPECT_EQ(child[0].parentPdo, UsbPdo());
    EXPECT_EQ(child[0].instancePath, L"BRISOVA\\q57mz_01\\0001");
    EXPECT_EQ(child[0].hardwareIds, std::vector<std::wstring>{L"BRISOVA\\q57mz_01"});
    EXPECT_EQ(child[0].state, sim::DeviceNodeState::Started);
    EXPECT_NE(AudioInterface(), nullptr);
    EXPECT_EQ(FdoExtension()->interfaceRefs, 1);
    // The child is as pageable as its parent.
    EXPECT_NE(Child()->Flags & DO_POWER_PAGABLE, 0u);
}

TEST_F(DriverPnpTest, UnplugRemovesEverythingAndUnloadsTheDriver)
{
    Install();
    sim::ClearDebugOutput();
    Unplug();
    EXPECT_EQ(sim::LoadedDriver(kService), nullptr);
    EXPECT_EQ(EnabledControlInterfaces(), 0u);
    EXPECT_TRUE(sim::DeviceTree().empty());
    EXPECT_NE(TakeDebugOutput().find("DRV DriverUnload >>>>>>"), std::string::npos);
    // Pool, device objects and remove locks are the machine's end-of-test checks.
}

// The PnP manager asks the child's stack first; the audio side agrees, so
// the interface it still holds does not veto its parent.
TEST_F(DriverPnpTest, OrderlyRemovalSucceedsWhileTheAudioSideHoldsTheInterface)
{
    Install();
    ASSERT_EQ(FdoExtension()->interfaceRefs, 1);
    EXPECT_EQ(sim::RemoveDevice(UsbPdo()), STATUS_SUCCESS);
    EXPECT_EQ(Fdo(), nullptr);
    EXPECT_EQ(sim::LoadedDriver(kService), nullptr);
    EXPECT_EQ(sim::LoadedDriver(kAudioService), nullptr);
    EXPECT_EQ(EnabledControlInterfaces(), 0u);
}

TEST_F(DriverPnpTest, AVetoOnTheChildKeepsTheDeviceStartedAndServing)
{
    Install();
    Knobs().vetoQueryRemove = true;
    EXPECT_EQ(sim::RemoveDevice(UsbPdo()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(FdoExtension()->pnpState, DRVPNP_STARTED);
    EXPECT_EQ(FdoExtension()->interfaceRefs, 1);
    EXPECT_EQ(static_cast<DrvPdoExtension*>(Child()->DeviceExtension)->childState,
              static_cast<LONG>(DRVCHILD_PRESENT));
    // Still held and not agreed to go: the parent itself refuses now.
    IO_STACK_LOCATION none{};
    EXPECT_EQ(SendPnp(Fdo(), IRP_MN_QUERY_REMOVE_DEVICE, none), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(FdoExtension()->pnpState, DRVPNP_STARTED);
    Knobs().vetoQueryRemove = false;
}

TEST_F(DriverPnpTest, QueryStopIsRefusedWhileTheAudioSideHoldsTheInterface)
{
    Install();
    EXPECT_EQ(sim::StopDevice(UsbPdo()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(FdoExtension()->pnpState, DRVPNP_STARTED);
    EXPECT_NE(Device(), nullptr);
}

TEST_F(DriverPnpTest, StopAndRestartKeepTheOneChildAndTheInterfaceName)
{
    InstallDrivers(true);
    Knobs().takeInterface = false;
    PlugIn();
    PDEVICE_OBJECT child = Child();
    const std::wstring path = ControlPath();
    CDrvDevice* first = Device();
    ASSERT_NE(first, nullptr);

    ASSERT_EQ(sim::StopDevice(UsbPdo()), STATUS_SUCCESS);
    EXPECT_EQ(FdoExtension()->pnpState, DRVPNP_STOPPED);
    EXPECT_EQ(Device(), nullptr);
    EXPECT_EQ(EnabledControlInterfaces(), 0u);

    ASSERT_EQ(sim::StartDevice(UsbPdo()), STATUS_SUCCESS);
    EXPECT_EQ(FdoExtension()->pnpState, DRVPNP_STARTED);
    EXPECT_NE(Device(), nullptr);
    EXPECT_EQ(ControlPath(), path);
    EXPECT_EQ(Child(), child);
    EXPECT_EQ(FdoExtension()->childCount, 1u);
    EXPECT_EQ(NodesOf(kAudioService).size(), 1u);
}

// The audio side still calls the bus interface at its own removal, after
// the parent's surprise removal: the device object must still be there.
TEST_F(DriverPnpTest, SurpriseRemovalKeepsTheDeviceObjectUntilRemove)
{
    Install();
    BusStreamParams start{DRVDIR_OUTPUT, 0, 0, 2};
    CallBus(BUSREQ_START, &start);
    ASSERT_NE(Engine()->m_streaming, 0);
    sim::UnplugUsbAudioDevice();
    // Under ASan a call into freed memory at the audio side's REMOVE stops
    // the test; the walk of the tree shows everything went.
    EXPECT_TRUE(sim::DeviceTree().empty());
    EXPECT_EQ(sim::LoadedDriver(kService), nullptr);
}

TEST_F(DriverPnpTest, BusRelationsListTheChildAndOtherTypesPassDownUntouched)
{
    Install();
    IO_STACK_LOCATION parameters{};
    parameters.Parameters.QueryDeviceRelations.Type = BusRelations;
    ULONG_PTR information = 0;
    EXPECT_EQ(SendPnp(Fdo(), IRP_MN_QUERY_DEVICE_RELATIONS, parameters, &information),
              STATUS_SUCCESS);
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(information);
    ASSERT_NE(relations, nullptr);
    ASSERT_EQ(relations->Count, 1u);
    EXPECT_EQ(relations->Objects[0], Child());
    ObDereferenceObject(relations->Objects[0]);
    ExFreePool(relations);

    // Relations of another type go down untouched.
    parameters.Parameters.QueryDeviceRelations.Type = RemovalRelations;
    EXPECT_EQ(SendPnp(Fdo(), IRP_MN_QUERY_DEVICE_RELATIONS, parameters, &information),
              STATUS_NOT_SUPPORTED);
    EXPECT_EQ(information, 0u);

    // Without memory for the list, the answer of the drivers above stays.
    DEVICE_RELATIONS above{};
    sim::FailAllocationsWithTag(POOLTAG_PNP);
    parameters.Parameters.QueryDeviceRelations.Type = BusRelations;
    EXPECT_EQ(SendPnp(Fdo(), IRP_MN_QUERY_DEVICE_RELATIONS, parameters, &information,
                      reinterpret_cast<ULONG_PTR>(&above)),
              STATUS_NOT_SUPPORTED);
    sim::ClearPoolFaults();
    EXPECT_EQ(information, reinterpret_cast<ULONG_PTR>(&above));
    EXPECT_EQ(above.Count, 0u);
}

} // namespace
} // namespace drvtest

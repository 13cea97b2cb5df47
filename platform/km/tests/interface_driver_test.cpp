// The test function driver: its interfaces follow the device's start and
// removal, and opens and controls reach the user's handlers with the
// device's context.
#include <sim/interface_driver.h>
#include <sim/pnp.h>

#include <gtest/gtest.h>

namespace {

constexpr GUID kShown = {
    0x3c0e51a7, 0x92d4, 0x4e1b, {0x8a, 0x61, 0x07, 0x5d, 0x2e, 0x90, 0x14, 0x01}};
constexpr GUID kHidden = {
    0x3c0e51a7, 0x92d4, 0x4e1b, {0x8a, 0x61, 0x07, 0x5d, 0x2e, 0x90, 0x14, 0x02}};

NTSTATUS AnswerWithContext(PDEVICE_OBJECT device, PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = *static_cast<ULONG_PTR*>(sim::InterfaceDeviceContext(device));
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

const sim::InterfaceDriver kAnswering{L"q57kmiface", L"ROOT\\Q57KMIFACE", 0, nullptr,
                                      &AnswerWithContext};

bool Enabled(const GUID& interfaceClass, PDEVICE_OBJECT pdo)
{
    for (const sim::DeviceInterfaceInfo& entry : sim::DeviceInterfaces(interfaceClass)) {
        if (entry.pdo == pdo) {
            return entry.enabled;
        }
    }
    ADD_FAILURE() << "no interface registered";
    return false;
}

IO_STATUS_BLOCK SendToStack(PDEVICE_OBJECT pdo, UCHAR major)
{
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK result = {};
    PIRP irp =
        IoBuildDeviceIoControlRequest(0x222000, top, nullptr, 0, nullptr, 0, FALSE, &done, &result);
    IoGetNextIrpStackLocation(irp)->MajorFunction = major;
    if (IoCallDriver(top, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    ObDereferenceObject(top);
    return result;
}

class InterfaceDriverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        sim::RegisterInterfaceDriver(kAnswering);
        sim::InterfaceDeviceSpec device;
        device.interfaces = {{kShown}, {kHidden, false}};
        device.context = &m_context;
        m_pdo = sim::PlugInInterfaceDevice(kAnswering, device);
        ASSERT_NE(m_pdo, nullptr);
    }

    ULONG_PTR m_context = 0x5a;
    PDEVICE_OBJECT m_pdo = nullptr;
};

TEST_F(InterfaceDriverTest, StartEnablesOnlyTheMarkedInterfaces)
{
    EXPECT_TRUE(Enabled(kShown, m_pdo));
    EXPECT_FALSE(Enabled(kHidden, m_pdo));
    sim::UnplugRootDevice(m_pdo);
}

TEST_F(InterfaceDriverTest, OrderlyRemovalDisablesTheInterfaceAndFreesTheDevice)
{
    ASSERT_EQ(sim::RemoveDevice(m_pdo), STATUS_SUCCESS);
    const std::vector<sim::InterfaceNotification> seen = sim::InterfaceNotifications();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].arrival);
    EXPECT_FALSE(seen[1].arrival);
    EXPECT_TRUE(IsEqualGUID(seen[1].interfaceClass, kShown));
    sim::DeviceNodeInfo info;
    EXPECT_FALSE(sim::DeviceNodeOf(m_pdo, &info));
}

TEST_F(InterfaceDriverTest, ControlsReachTheHandlerWithTheContextAndOpensWithoutOneAreRefused)
{
    const IO_STATUS_BLOCK control = SendToStack(m_pdo, IRP_MJ_DEVICE_CONTROL);
    EXPECT_EQ(control.Status, STATUS_SUCCESS);
    EXPECT_EQ(control.Information, m_context);
    EXPECT_EQ(SendToStack(m_pdo, IRP_MJ_CREATE).Status, STATUS_INVALID_DEVICE_REQUEST);
    sim::UnplugRootDevice(m_pdo);
}

} // namespace

// The PnP manager's sequences, each compared with the IRPs the test
// drivers saw, in order.
#include "pnp_test_drivers.h"

#include <sim/dpc.h>
#include <sim/machine.h>
#include <sim/pnp.h>
#include <sim/pool.h>

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;
using pnptest::Log;
using pnptest::TheKnobs;

// The lines before "func START" come from the child alone, because the function driver is attached
// only once the IDs have named it. From there on each request appears twice, top of the stack
// first, since a driver logs on arrival and then passes down.
const Lines kChildEnumeration = {
    "child QUERY_ID",
    "child QUERY_ID",
    "child QUERY_CAPABILITIES",
    "child QUERY_TEXT",
    "child QUERY_ID",
    "child QUERY_ID",
    "func START",
    "child START",
    "func QUERY_CAPABILITIES",
    "child QUERY_CAPABILITIES",
    "func QUERY_STATE",
    "child QUERY_STATE",
    "func QUERY_RELATIONS",
    "child QUERY_RELATIONS",
};

// Takes the first list by value, so the shared constants stay as they are.
Lines Concat(Lines first, const Lines& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class PnpTree : public testing::Test
{
protected:
    // The drivers must be registered before the bus is plugged in. When this returns the whole
    // tree is running and logged, so most tests clear the log before they act.
    void SetUp() override
    {
        pnptest::RegisterTestDrivers();
        m_bus = pnptest::PlugInTestBus();
    }

    void TearDown() override
    {
        // Some tests remove the bus themselves, and then there is no node left to clean up.
        if (m_bus != nullptr && sim::DeviceNodeOf(m_bus, &m_info)) {
            // A veto left on by the test would make this removal fail.
            TheKnobs() = pnptest::Knobs{};
            EXPECT_EQ(sim::RemoveDevice(m_bus), STATUS_SUCCESS);
        }
    }

    size_t NotificationsFor(bool arrival) const
    {
        size_t count = 0;
        for (const sim::InterfaceNotification& n : sim::InterfaceNotifications()) {
            // The comparison adds 1 for a match and 0 otherwise; notifications of other interface
            // classes are left out.
            count += n.arrival == arrival && n.interfaceClass == pnptest::kTestInterfaceClass;
        }
        return count;
    }

    PDEVICE_OBJECT m_bus = nullptr;
    sim::DeviceNodeInfo m_info{};
};

TEST_F(PnpTree, PluggingInStartsTheBusThenEnumeratesAndStartsItsChild)
{
    // The bus is asked for its relations last, and its answer is what sets off the child's
    // enumeration.
    const Lines expected =
        Concat({"bus START", "bus QUERY_CAPABILITIES", "bus QUERY_STATE", "bus QUERY_RELATIONS"},
               kChildEnumeration);
    EXPECT_EQ(Log(), expected);
    const std::vector<sim::DeviceNodeInfo> tree = sim::DeviceTree();
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].instancePath, L"ROOT\\Q57TBUS\\0000");
    EXPECT_EQ(tree[0].service, L"q57tbus");
    // The path joins the child's device ID with the instance ID "0001" that ChildPnp returns.
    EXPECT_EQ(tree[1].instancePath, L"Q57TBUS\\CHILD\\0001");
    EXPECT_EQ(tree[1].parentPdo, m_bus);
    EXPECT_EQ(tree[1].service, L"q57tfunc");
    EXPECT_EQ(tree[1].state, sim::DeviceNodeState::Started);
    // ChildPnp sets this bit in the capabilities, so finding it here shows that the answer reached
    // the node.
    EXPECT_TRUE(tree[1].capabilities.SurpriseRemovalOK);
    EXPECT_EQ(pnptest::DriverEntries("bus"), 1);
    EXPECT_EQ(pnptest::DriverEntries("func"), 1);
}

TEST_F(PnpTree, OrderlyRemovalQueriesAndRemovesChildrenBeforeTheirParent)
{
    pnptest::ClearLog();
    ASSERT_EQ(sim::RemoveDevice(m_bus), STATUS_SUCCESS);
    // Stacks are taken from the child up to the parent, while inside a stack the IRP runs from the
    // function driver down. All the queries come before the first REMOVE.
    const Lines expected = {"func QUERY_REMOVE", "child QUERY_REMOVE", "bus QUERY_REMOVE",
                            "func REMOVE",       "child REMOVE",       "bus REMOVE"};
    EXPECT_EQ(Log(), expected);
    EXPECT_TRUE(sim::DeviceTree().empty());
    EXPECT_EQ(pnptest::Unloads("bus"), 1);
    EXPECT_EQ(pnptest::Unloads("func"), 1);
    EXPECT_EQ(sim::LoadedDriver(L"q57tfunc"), nullptr);
    EXPECT_TRUE(sim::DeviceInterfaces(pnptest::kTestInterfaceClass).empty());
}

TEST_F(PnpTree, AVetoCancelsTheRemovalForEveryDeviceQueried)
{
    struct Case
    {
        bool funcVetoes;
        Lines expected;
    };
    // A veto by the function driver ends the query at once: no other driver was asked, so none
    // gets a cancel. When the bus vetoes, the child's stack has already agreed and both its
    // drivers are told to cancel; the bus itself is not.
    const Case cases[] = {
        {true, {"func QUERY_REMOVE"}},
        {false,
         {"func QUERY_REMOVE", "child QUERY_REMOVE", "bus QUERY_REMOVE", "func CANCEL_REMOVE",
          "child CANCEL_REMOVE"}},
    };
    for (const Case& c : cases) {
        pnptest::ClearLog();
        TheKnobs().funcVetoesQueryRemove = c.funcVetoes;
        // The knobs are opposites, so exactly one driver vetoes in each round.
        TheKnobs().busVetoesQueryRemove = !c.funcVetoes;
        EXPECT_EQ(sim::RemoveDevice(m_bus), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(Log(), c.expected);
        // The next round uses the same tree, so a failed removal has to leave the child running.
        ASSERT_TRUE(sim::DeviceNodeOf(pnptest::ChildPdo(), &m_info));
        EXPECT_EQ(m_info.state, sim::DeviceNodeState::Started);
    }
}

TEST_F(PnpTree, AnOpenHandleVetoesRemovalBeforeAnyDriverIsAsked)
{
    // The handle is on the child's stack, yet it blocks the removal of the parent.
    sim::OpenDeviceHandle(pnptest::FuncFdo());
    pnptest::ClearLog();
    EXPECT_EQ(sim::RemoveDevice(m_bus), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(Log().empty());
    // Closed again so that TearDown can remove the bus.
    sim::CloseDeviceHandle(pnptest::FuncFdo());
}

TEST_F(PnpTree, StopAndStartAgainReachOnlyThatStack)
{
    pnptest::ClearLog();
    ASSERT_EQ(sim::StopDevice(m_bus), STATUS_SUCCESS);
    ASSERT_TRUE(sim::DeviceNodeOf(m_bus, &m_info));
    EXPECT_EQ(m_info.state, sim::DeviceNodeState::Stopped);
    ASSERT_EQ(sim::StartDevice(m_bus), STATUS_SUCCESS);
    // Nothing of the child appears, even though its parent stops. The restarted bus reports the
    // PDO it already had, so the child is not enumerated again.
    const Lines expected = {"bus QUERY_STOP",         "bus STOP",        "bus START",
                            "bus QUERY_CAPABILITIES", "bus QUERY_STATE", "bus QUERY_RELATIONS"};
    EXPECT_EQ(Log(), expected);
}

TEST_F(PnpTree, AVetoedStopIsCancelledDownTheWholeStack)
{
    TheKnobs().funcVetoesQueryStop = true;
    pnptest::ClearLog();
    EXPECT_EQ(sim::StopDevice(pnptest::ChildPdo()), STATUS_UNSUCCESSFUL);
    // Unlike a vetoed removal, the cancel reaches the driver that vetoed and also the child, which
    // had not seen the query.
    const Lines expected = {"func QUERY_STOP", "func CANCEL_STOP", "child CANCEL_STOP"};
    EXPECT_EQ(Log(), expected);
}

TEST_F(PnpTree, AChildTheBusNoLongerReportsIsSurpriseRemovedThenRemoved)
{
    TheKnobs().childPresent = false;
    pnptest::ClearLog();
    // As a bus driver does from its DPC: the PnP manager's worker asks.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoInvalidateDeviceRelations(m_bus, BusRelations);
    KeLowerIrql(old);
    // The request is only queued at the raised IRQL, so the log is complete once the worker is
    // idle.
    sim::WaitForPnpIdle();
    const Lines expected = {"bus QUERY_RELATIONS", "func SURPRISE_REMOVAL",
                            "child SURPRISE_REMOVAL", "func REMOVE", "child REMOVE"};
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(pnptest::ChildPdo(), nullptr); // deleted by its bus driver
    EXPECT_EQ(sim::DeviceTree().size(), 1u);
    // One arrival from the start and one departure, although the function driver disables the
    // interface both at SURPRISE_REMOVAL and at REMOVE.
    EXPECT_EQ(NotificationsFor(true), 1u);
    EXPECT_EQ(NotificationsFor(false), 1u);
    EXPECT_EQ(pnptest::Unloads("func"), 1);
}

TEST_F(PnpTree, UnplugSurpriseRemovesAndRemovesOnlyAfterTheLastHandleCloses)
{
    // Two handles, so that the first close can be shown to change nothing.
    sim::OpenDeviceHandle(pnptest::FuncFdo());
    sim::OpenDeviceHandle(pnptest::FuncFdo());
    pnptest::ClearLog();
    sim::UnplugRootDevice(m_bus);
    const Lines surprise = {"func SURPRISE_REMOVAL", "child SURPRISE_REMOVAL",
                            "bus SURPRISE_REMOVAL"};
    // The drivers are told at once that the device is gone, but REMOVE waits for the handles.
    EXPECT_EQ(Log(), surprise);
    ASSERT_TRUE(sim::DeviceNodeOf(pnptest::ChildPdo(), &m_info));
    EXPECT_EQ(m_info.state, sim::DeviceNodeState::SurpriseRemoved);
    EXPECT_EQ(m_info.openHandles, 2);
    sim::CloseDeviceHandle(pnptest::FuncFdo());
    EXPECT_EQ(Log(), surprise);
    sim::CloseDeviceHandle(pnptest::FuncFdo());
    // The last close runs the outstanding removals before it returns, again with the child's stack
    // before the bus.
    EXPECT_EQ(Log(), Concat(surprise, {"func REMOVE", "child REMOVE", "bus REMOVE"}));
    EXPECT_TRUE(sim::DeviceTree().empty());
    EXPECT_EQ(pnptest::Unloads("bus"), 1);
}

TEST_F(PnpTree, TheInterfaceArrivesAfterStartAndLeavesAtRemoval)
{
    const std::vector<sim::DeviceInterfaceInfo> interfaces =
        sim::DeviceInterfaces(pnptest::kTestInterfaceClass);
    ASSERT_EQ(interfaces.size(), 1u);
    // The link is the instance path with each backslash turned into "#", followed by the class
    // GUID in braces.
    EXPECT_EQ(interfaces[0].symbolicLink,
              L"\\??\\Q57TBUS#CHILD#0001#{6d1f0c3a-2b7e-4e51-9a10-3c55217e0b42}");
    EXPECT_EQ(interfaces[0].pdo, pnptest::ChildPdo());
    EXPECT_TRUE(interfaces[0].enabled);
    EXPECT_EQ(NotificationsFor(true), 1u);
    EXPECT_EQ(NotificationsFor(false), 0u);
    ASSERT_EQ(sim::RemoveDevice(m_bus), STATUS_SUCCESS);
    const std::vector<sim::InterfaceNotification> all = sim::InterfaceNotifications();
    // One arrival and one departure in all: the removal did not announce the interface twice.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].arrival);
    EXPECT_FALSE(all[1].arrival);
    EXPECT_EQ(all[1].symbolicLink, interfaces[0].symbolicLink);
}

TEST_F(PnpTree, InterfaceStateAnswersAsDocumented)
{
    UNICODE_STRING name{};
    ASSERT_EQ(IoRegisterDeviceInterface(pnptest::ChildPdo(), &pnptest::kTestInterfaceClass, nullptr,
                                        &name),
              STATUS_SUCCESS);
    // Registering the same class on the same PDO again yields the existing interface, which the
    // function driver enabled at START.
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_OBJECT_NAME_EXISTS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, FALSE), STATUS_OBJECT_NAME_NOT_FOUND);
    // The second disable failed and raised no notification.
    EXPECT_EQ(NotificationsFor(false), 1u);
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_SUCCESS);
    // The first arrival came from START, the second from enabling it again just now.
    EXPECT_EQ(NotificationsFor(true), 2u);
    // The name is the caller's pool block until RtlFreeUnicodeString.
    EXPECT_TRUE(sim::FindAllocation(name.Buffer).has_value());
    RtlFreeUnicodeString(&name);
    EXPECT_EQ(name.Buffer, nullptr);
    // An interface can be registered on a PDO only, so the function FDO is refused.
    EXPECT_EQ(IoRegisterDeviceInterface(pnptest::FuncFdo(), &pnptest::kTestInterfaceClass, nullptr,
                                        &name),
              STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(PnpTree, DmaAdapterComesFromTheStandardBusInterface)
{
    pnptest::ClearLog();
    DEVICE_DESCRIPTION description{};
    description.Version = DEVICE_DESCRIPTION_VERSION2;
    ULONG mapRegisters = 0;
    EXPECT_EQ(IoGetDmaAdapter(pnptest::ChildPdo(), &description, &mapRegisters),
              pnptest::ChildDmaAdapter());
    EXPECT_EQ(mapRegisters, 16u);
    // ChildPnp took a reference when it handed the interface out; 0 shows that IoGetDmaAdapter
    // gave it back.
    EXPECT_EQ(pnptest::ChildInterfaceReferences(), 0);
    // The query enters at the top of the stack, and the function driver passes it down to the
    // child.
    const Lines expected = {"func QUERY_INTERFACE", "child QUERY_INTERFACE"};
    EXPECT_EQ(Log(), expected);
    // The root bus answers no bus interface.
    EXPECT_EQ(IoGetDmaAdapter(m_bus, &description, &mapRegisters), nullptr);
}

// Does without the fixture, whose SetUp would register the drivers before the device is plugged
// in.
TEST(PnpInstall, ADeviceWaitingForADriverGetsItWhenItIsRegistered)
{
    sim::RootDeviceSpec spec;
    spec.deviceId = L"ROOT\\Q57WAIT";
    spec.hardwareIds = {L"ROOT\\Q57WAIT", pnptest::kBusDeviceId};
    // Registered first so that the bus driver is found by the second ID.
    PDEVICE_OBJECT pdo = sim::PlugInRootDevice(spec);
    sim::DeviceNodeInfo info{};
    ASSERT_TRUE(sim::DeviceNodeOf(pdo, &info));
    // With no driver matching either ID, the device waits without a service.
    EXPECT_EQ(info.state, sim::DeviceNodeState::Initialized);
    EXPECT_TRUE(info.service.empty());
    // Registering is enough: the waiting device is matched and started inside this call.
    pnptest::RegisterTestDrivers();
    ASSERT_TRUE(sim::DeviceNodeOf(pdo, &info));
    EXPECT_EQ(info.service, L"q57tbus");
    EXPECT_EQ(info.state, sim::DeviceNodeState::Started);
    // The child is there too, so the late start ran the full enumeration.
    EXPECT_EQ(sim::DeviceTree().size(), 2u);
    EXPECT_EQ(sim::RemoveDevice(pdo), STATUS_SUCCESS);
}

TEST(PnpInstall, AFailedStartIsRemovedAtOnce)
{
    pnptest::RegisterTestDrivers();
    // Set after registering, which resets the knobs, and before plugging in, which sends the
    // START.
    TheKnobs().funcFailsStart = true;
    PDEVICE_OBJECT bus = pnptest::PlugInTestBus();
    const Lines log = Log();
    // Keeps the iterator arithmetic below inside the log.
    ASSERT_GE(log.size(), 3u);
    // The function driver forwards START before it fails, so the child logs it too. REMOVE follows
    // directly, with no query and no surprise removal.
    EXPECT_EQ(Lines(log.end() - 3, log.end()),
              (Lines{"child START", "func REMOVE", "child REMOVE"}));
    sim::DeviceNodeInfo info{};
    // The bus still reports the child, so its PDO outlives the REMOVE and the node can be looked
    // up.
    ASSERT_TRUE(sim::DeviceNodeOf(pnptest::ChildPdo(), &info));
    EXPECT_EQ(info.state, sim::DeviceNodeState::Removed);
    EXPECT_EQ(pnptest::Unloads("func"), 1);
    EXPECT_EQ(sim::RemoveDevice(bus), STATUS_SUCCESS);
}

} // namespace

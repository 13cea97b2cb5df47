// The child's answers as the PnP manager and the audio driver's port see
// them: identifiers, the two interfaces, the emulated DMA adapter, the
// requests it answers itself and those it takes from its parent.

#include "USBdrv/pnp/tests/DriverRig.h"

#include <wdmguid.h>

#include "shared/DrvControlGuid.h"
#include "USBdrv/PoolTags.h"
#include "case_name.h"

#include <sim/pnp.h>
#include <sim/pool.h>

#include <gtest/gtest.h>

#include <cwchar>

namespace drvtest {
namespace {

// Brings the whole driver stack up through the rig for each test and sends requests straight to
// the child, so the answers pass through the real dispatch path.
class ChildDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallDrivers(true);
        // Set before PlugIn. The reference tests need the count to be 0 once the device is up,
        // since they expect the first query to bring it to 1.
        Knobs().takeInterface = false;
        PlugIn();
        ASSERT_NE(Child(), nullptr);
    }

    void TearDown() override
    {
        // A test may have unplugged the device itself, as the unload test does; unplugging is done
        // once only.
        if (Plugged()) {
            Unplug();
        }
    }

    // Size and version are parameters so that a test can send a short structure or version 0 and
    // watch the refusal. The interface type is the one ChildQueryInterface routes to the
    // direct-call answer.
    NTSTATUS QueryBus(AUDIO_BUS_INTERFACE* bus, USHORT size, USHORT version)
    {
        IO_STACK_LOCATION parameters{};
        parameters.Parameters.QueryInterface.InterfaceType = &GUID_DEVINTERFACE_DRVCONTROL;
        parameters.Parameters.QueryInterface.Size = size;
        parameters.Parameters.QueryInterface.Version = version;
        parameters.Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(bus);
        return SendPnp(Child(), IRP_MN_QUERY_INTERFACE, parameters);
    }

    NTSTATUS QueryStandard(BUS_INTERFACE_STANDARD* standard)
    {
        IO_STACK_LOCATION parameters{};
        parameters.Parameters.QueryInterface.InterfaceType = &GUID_BUS_INTERFACE_STANDARD;
        parameters.Parameters.QueryInterface.Size = sizeof(*standard);
        parameters.Parameters.QueryInterface.Version = 1;
        parameters.Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(standard);
        return SendPnp(Child(), IRP_MN_QUERY_INTERFACE, parameters);
    }

    // Reads the count in the FDO's extension, where BusInterfaceReference and ChildRemove change
    // it.
    LONG Refs() { return FdoExtension()->interfaceRefs; }
};

// One identifier query and its expected answer. A null text means the type is refused and no
// buffer comes back.
struct IdCase
{
    const char* name;
    BUS_QUERY_ID_TYPE type;
    NTSTATUS status;
    const wchar_t* text;
};
Q57_PRINT_CASE_AS_NAME(IdCase)

class ChildIdTest : public ChildDeviceTest, public ::testing::WithParamInterface<IdCase>
{
};

TEST_P(ChildIdTest, AnswersItsIdentifierEndingInTwoZeros)
{
    IO_STACK_LOCATION parameters{};
    parameters.Parameters.QueryId.IdType = GetParam().type;
    ULONG_PTR information = 0;
    EXPECT_EQ(SendPnp(Child(), IRP_MN_QUERY_ID, parameters, &information), GetParam().status);
    auto* text = reinterpret_cast<WCHAR*>(information);
    if (GetParam().text == nullptr) {
        EXPECT_EQ(text, nullptr);
        return;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, GetParam().text);
    // The character after the first terminator must also be zero. For "0001" wcslen gives 4, so
    // this reads index 5, the last of the six characters ChildQueryId allocates.
    EXPECT_EQ(text[std::wcslen(text) + 1], L'\0');
    // The answer is a pool block that passes to whoever asked, so the test frees it.
    ExFreePool(text);
}

// Device and hardware IDs share one text. The compatible ID type falls to the default case of
// FormatId, which is the refusal tested here.
INSTANTIATE_TEST_SUITE_P(
    Ids, ChildIdTest,
    ::testing::Values(
        IdCase{"DeviceId", BusQueryDeviceID, STATUS_SUCCESS, L"BRISOVA\\q57mz_01"},
        IdCase{"HardwareIds", BusQueryHardwareIDs, STATUS_SUCCESS, L"BRISOVA\\q57mz_01"},
        IdCase{"InstanceId", BusQueryInstanceID, STATUS_SUCCESS, L"0001"},
        IdCase{"CompatibleIds", BusQueryCompatibleIDs, STATUS_NOT_SUPPORTED, nullptr}),
    sim::CaseName());

TEST_F(ChildDeviceTest, AnIdWithoutMemoryFailsWithNothingLeft)
{
    sim::FailAllocationsWithTag(POOLTAG_PNP);
    IO_STACK_LOCATION parameters{};
    parameters.Parameters.QueryId.IdType = BusQueryDeviceID;
    // Starts at 1 so that the 0 expected below must have been written by the completed request and
    // cannot be the initial value.
    ULONG_PTR information = 1;
    EXPECT_EQ(SendPnp(Child(), IRP_MN_QUERY_ID, parameters, &information),
              STATUS_INSUFFICIENT_RESOURCES);
    // Lifted before the test ends, so that later allocations under this tag, such as those made
    // during teardown, are not failed as well.
    sim::ClearPoolFaults();
    EXPECT_EQ(information, 0u);
}

TEST_F(ChildDeviceTest, TheDirectCallInterfaceIsFilledAndReferencedOncePerQuery)
{
    AUDIO_BUS_INTERFACE bus{};
    // Asks for version 2 and still succeeds: the version is a request to be non-zero, and the
    // answer states version 1.
    ASSERT_EQ(QueryBus(&bus, sizeof(bus), 2), STATUS_SUCCESS);
    EXPECT_EQ(bus.Size, sizeof(AUDIO_BUS_INTERFACE));
    EXPECT_EQ(bus.Version, 1);
    EXPECT_EQ(bus.Context, FdoExtension());
    EXPECT_EQ(bus.BusContext, Device());
    EXPECT_EQ(bus.SubdeviceIndex, CHILD_INDEX);
    ASSERT_NE(bus.BusDispatch, nullptr);
    EXPECT_EQ(Refs(), 1);
    // Querying again into the same structure counts again, because each successful query takes a
    // reference of its own.
    ASSERT_EQ(QueryBus(&bus, sizeof(bus), 1), STATUS_SUCCESS);
    EXPECT_EQ(Refs(), 2);

    AUDIO_BUS_INTERFACE small{};
    // A size of 48 is below the structure's, so the query fails before a field is written or a
    // reference taken. Version 0 fails differently: it keeps the status the request started with.
    EXPECT_EQ(QueryBus(&small, 48, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(QueryBus(&small, sizeof(small), 0), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(small.BusDispatch, nullptr);
    EXPECT_EQ(Refs(), 2);

    // References and dereferences pair up; the count never goes below 0.
    bus.InterfaceReference(bus.Context);
    EXPECT_EQ(Refs(), 3);
    // Five dereferences meet a count of 3, so the last two find it already at 0 and must leave it
    // there.
    for (int i = 0; i < 5; ++i) {
        bus.InterfaceDereference(bus.Context);
    }
    EXPECT_EQ(Refs(), 0);
}

// Whatever the child's stack still holds goes back with its removal, so an
// orderly removal finds the count at 0 after any sequence.
TEST_F(ChildDeviceTest, TheChildsRemovalGivesBackEveryReferenceItsStackHolds)
{
    AUDIO_BUS_INTERFACE bus{};
    ASSERT_EQ(QueryBus(&bus, sizeof(bus), 1), STATUS_SUCCESS);
    ASSERT_EQ(QueryBus(&bus, sizeof(bus), 1), STATUS_SUCCESS);
    EXPECT_EQ(Refs(), 2);
    // Neither reference was given back by hand; ChildRemove sets the parent's count to 0 when the
    // removal arrives.
    ASSERT_EQ(sim::RemoveDevice(Child()), STATUS_SUCCESS);
    EXPECT_EQ(Refs(), 0);
    // With nothing held, the parent stops in an orderly way.
    EXPECT_EQ(sim::StopDevice(UsbPdo()), STATUS_SUCCESS);
}

TEST_F(ChildDeviceTest, CapabilitiesComeFromTheParentWithTheChildsOwnAddress)
{
    DEVICE_CAPABILITIES capabilities{};
    capabilities.Size = sizeof(capabilities);
    capabilities.Version = 1;
    // These two start set, so finding them clear afterwards shows that AdjustChildCapabilities ran
    // on the caller's own structure. SurpriseRemovalOK starts clear and is not touched there, so
    // it can only come from the parent's stack.
    capabilities.UniqueID = 1;
    capabilities.WakeFromD3 = 1;
    IO_STACK_LOCATION parameters{};
    parameters.Parameters.DeviceCapabilities.Capabilities = &capabilities;
    ASSERT_EQ(SendPnp(Child(), IRP_MN_QUERY_CAPABILITIES, parameters), STATUS_SUCCESS);
    EXPECT_TRUE(capabilities.SurpriseRemovalOK);
    EXPECT_FALSE(capabilities.UniqueID);
    EXPECT_FALSE(capabilities.Removable);
    EXPECT_FALSE(capabilities.EjectSupported);
    EXPECT_FALSE(capabilities.LockSupported);
    EXPECT_FALSE(capabilities.WakeFromD3);
    EXPECT_EQ(capabilities.Address, CHILD_INDEX);
}

// A minor function that ChildDispatchPnp has no case for, so it ends in the default branch.
struct KeptCase
{
    const char* name;
    UCHAR minor;
};
Q57_PRINT_CASE_AS_NAME(KeptCase)

class ChildKeepsStatusTest : public ChildDeviceTest, public ::testing::WithParamInterface<KeptCase>
{
};

// These concern the child's own place in the system: the parent's stack
// would eject, lock or describe the USB device itself.
TEST_P(ChildKeepsStatusTest, CompletesWithStatusAndInformationUnchanged)
{
    IO_STACK_LOCATION parameters{};
    ULONG_PTR information = 0;
    // The last argument is the information the request starts with. Getting the same value back
    // shows that the child completed the request without writing to it.
    EXPECT_EQ(SendPnp(Child(), GetParam().minor, parameters, &information, 0x1234),
              STATUS_NOT_SUPPORTED);
    EXPECT_EQ(information, 0x1234u);
}

// The last case is a code outside the named requests, to show that an unknown minor function is
// treated like the others.
INSTANTIATE_TEST_SUITE_P(
    SystemOnly, ChildKeepsStatusTest,
    ::testing::Values(KeptCase{"ReadConfig", IRP_MN_READ_CONFIG},
                      KeptCase{"WriteConfig", IRP_MN_WRITE_CONFIG}, KeptCase{"Eject", IRP_MN_EJECT},
                      KeptCase{"SetLock", IRP_MN_SET_LOCK},
                      KeptCase{"PnpDeviceState", IRP_MN_QUERY_PNP_DEVICE_STATE},
                      KeptCase{"BusInformation", IRP_MN_QUERY_BUS_INFORMATION},
                      KeptCase{"DeviceText", IRP_MN_QUERY_DEVICE_TEXT},
                      KeptCase{"LegacyBus", IRP_MN_QUERY_LEGACY_BUS_INFORMATION},
                      KeptCase{"Beyond", 0x30}),
    sim::CaseName());

TEST_F(ChildDeviceTest, AnotherInterfaceTypeIsAskedOfTheParentsStack)
{
    // An arbitrary GUID that matches neither interface the child answers itself, which leaves
    // ChildForwardToParent as the only route.
    static const GUID kOther = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    INTERFACE other{};
    IO_STACK_LOCATION parameters{};
    parameters.Parameters.QueryInterface.InterfaceType = &kOther;
    parameters.Parameters.QueryInterface.Size = sizeof(other);
    parameters.Parameters.QueryInterface.Version = 1;
    parameters.Parameters.QueryInterface.Interface = &other;
    ULONG_PTR information = 0;
    // Nobody below answers it: the child's status and information stay.
    EXPECT_EQ(SendPnp(Child(), IRP_MN_QUERY_INTERFACE, parameters, &information, 0x55),
              STATUS_NOT_SUPPORTED);
    // The forwarded request carries information 0, so a completion routine that copied unhandled
    // answers would turn 0x55 into 0.
    EXPECT_EQ(information, 0x55u);
}

TEST_F(ChildDeviceTest, TheChildIsTheBottomOfItsStack)
{
    IO_STACK_LOCATION parameters{};
    // The starting status differs from the expected one here, so the child must set it. Cleanup
    // and system control below return exactly the status they were sent with.
    EXPECT_EQ(SendRequest(Child(), IRP_MJ_DEVICE_CONTROL, 0, parameters, STATUS_SUCCESS),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(SendRequest(Child(), IRP_MJ_CLEANUP, 0, parameters, STATUS_UNSUCCESSFUL),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(SendRequest(Child(), IRP_MJ_SYSTEM_CONTROL, 0, parameters, STATUS_NOT_SUPPORTED),
              STATUS_NOT_SUPPORTED);
    ULONG_PTR information = 0;
    parameters.Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
    ASSERT_EQ(SendPnp(Child(), IRP_MN_QUERY_DEVICE_RELATIONS, parameters, &information),
              STATUS_SUCCESS);
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(information);
    ASSERT_EQ(relations->Count, 1u);
    EXPECT_EQ(relations->Objects[0], Child());
    // ChildTargetRelation referenced the device and allocated the list for the requester, so both
    // are released here.
    ObDereferenceObject(relations->Objects[0]);
    ExFreePool(relations);
}

TEST_F(ChildDeviceTest, TheStandardBusInterfaceFillsEverySlot)
{
    BUS_INTERFACE_STANDARD standard{};
    ASSERT_EQ(QueryStandard(&standard), STATUS_SUCCESS);
    EXPECT_EQ(standard.Size, sizeof(standard));
    EXPECT_EQ(standard.Context, Child());
    ASSERT_NE(standard.TranslateBusAddress, nullptr);
    ASSERT_NE(standard.GetBusData, nullptr);
    ASSERT_NE(standard.SetBusData, nullptr);
    PHYSICAL_ADDRESS address{};
    ULONG space = 0;
    // The slots are called as well as compared with null: translation must fail, and both
    // configuration routines must report 0 bytes moved.
    EXPECT_FALSE(standard.TranslateBusAddress(standard.Context, address, 4, &space, &address));
    UCHAR data[4] = {};
    EXPECT_EQ(standard.GetBusData(standard.Context, 0, data, 0, sizeof(data)), 0u);
    EXPECT_EQ(standard.SetBusData(standard.Context, 0, data, 0, sizeof(data)), 0u);
    standard.InterfaceReference(standard.Context);
    standard.InterfaceDereference(standard.Context);
}

// Obtains the adapter the way a driver would, through IoGetDmaAdapter on the child, and then works
// only through its operations table.
class EmulatedDmaTest : public ChildDeviceTest
{
protected:
    void SetUp() override
    {
        ChildDeviceTest::SetUp();
        DEVICE_DESCRIPTION description{};
        // Three full pages: (12288 + 4095) / 4096 gives 3, plus one makes the 4 registers the
        // first test expects. The count starts at 0xFFFF so that a missing write would show.
        description.MaximumLength = 3 * 4096;
        m_mapRegisters = 0xFFFF;
        m_adapter = IoGetDmaAdapter(Child(), &description, &m_mapRegisters);
        ASSERT_NE(m_adapter, nullptr);
        m_ops = m_adapter->DmaOperations;
    }

    // Runs inside AllocateAdapterChannel, before that call returns. It records the block and
    // answers with m_action, which decides who must free it.
    static IO_ALLOCATION_ACTION NTAPI Execute(PDEVICE_OBJECT, PIRP, PVOID base, PVOID context)
    {
        auto* self = static_cast<EmulatedDmaTest*>(context);
        self->m_base = base;
        return self->m_action;
    }

    PDMA_ADAPTER m_adapter = nullptr;
    PDMA_OPERATIONS m_ops = nullptr;
    ULONG m_mapRegisters = 0;
    PVOID m_base = nullptr;
    // KeepObject leaves the block with the channel until FreeAdapterChannel; tests change this
    // before allocating to try the other owners.
    IO_ALLOCATION_ACTION m_action = KeepObject;
};

TEST_F(EmulatedDmaTest, ReportsItsMapRegistersAndItsTable)
{
    EXPECT_EQ(m_mapRegisters, 4u);
    EXPECT_EQ(m_adapter->Version, 1);
    EXPECT_EQ(m_adapter->Size, sizeof(DMA_ADAPTER));
    EXPECT_EQ(m_ops->Size, sizeof(DMA_OPERATIONS));
    PHYSICAL_ADDRESS logical;
    // A non-zero start shows that the logical address is cleared even when a length of 0 yields no
    // buffer.
    logical.QuadPart = 7;
    EXPECT_EQ(m_ops->AllocateCommonBuffer(m_adapter, 0, &logical, TRUE), nullptr);
    EXPECT_EQ(logical.QuadPart, 0);
    ULONG length = 16;
    EXPECT_EQ(m_ops->MapTransfer(m_adapter, nullptr, nullptr, nullptr, &length, TRUE).QuadPart, 0);
}

TEST_F(EmulatedDmaTest, ScatterGatherListsAreNotOffered)
{
    ULONG size = 0;
    // Null arguments are fine because these routines refuse without reading them, and the
    // execution routine is never called.
    EXPECT_EQ(m_ops->GetScatterGatherList(m_adapter, Child(), nullptr, nullptr, 0, nullptr, nullptr,
                                          TRUE),
              STATUS_NOT_SUPPORTED);
    EXPECT_EQ(m_ops->CalculateScatterGatherList(m_adapter, nullptr, nullptr, 0, &size, nullptr),
              STATUS_NOT_SUPPORTED);
    EXPECT_EQ(m_ops->BuildScatterGatherList(m_adapter, Child(), nullptr, nullptr, 0, nullptr,
                                            nullptr, TRUE, nullptr, 0),
              STATUS_NOT_SUPPORTED);
    PMDL target = nullptr;
    EXPECT_EQ(m_ops->BuildMdlFromScatterGatherList(m_adapter, nullptr, nullptr, &target),
              STATUS_NOT_SUPPORTED);
}

// Each block is freed once, under its own tag, whichever call frees it;
// the verifier stops a double free or a wrong tag.
TEST_F(EmulatedDmaTest, BlocksAreFreedOnceUnderTheirOwnTags)
{
    PHYSICAL_ADDRESS logical;
    PVOID common = m_ops->AllocateCommonBuffer(m_adapter, 512, &logical, TRUE);
    ASSERT_NE(common, nullptr);

    ASSERT_EQ(m_ops->AllocateAdapterChannel(m_adapter, Child(), 3, &Execute, this), STATUS_SUCCESS);
    ASSERT_NE(m_base, nullptr);
    // Three registers of 4096 bytes each make one block of 12288 bytes.
    EXPECT_EQ(sim::FindAllocation(m_base)->size, 3u * 4096);
    // One channel at a time.
    EXPECT_EQ(m_ops->AllocateAdapterChannel(m_adapter, Child(), 1, &Execute, this),
              STATUS_UNSUCCESSFUL);
    // The first call takes the block out of the adapter's slot and frees it; the second finds the
    // slot empty and does nothing.
    m_ops->FreeAdapterChannel(m_adapter);
    m_ops->FreeAdapterChannel(m_adapter);
    // Common buffers are not recorded by the adapter, so closing the channel must leave this one
    // allocated.
    EXPECT_TRUE(sim::FindAllocation(common).has_value());
    m_ops->FreeCommonBuffer(m_adapter, 512, logical, common, TRUE);

    // Registers the caller keeps go with FreeMapRegisters, and only there.
    m_action = DeallocateObjectKeepRegisters;
    ASSERT_EQ(m_ops->AllocateAdapterChannel(m_adapter, Child(), 2, &Execute, this), STATUS_SUCCESS);
    // The slot was emptied as soon as Execute answered, so this call has nothing to free and the
    // caller's registers survive it.
    m_ops->FreeAdapterChannel(m_adapter);
    EXPECT_TRUE(sim::FindAllocation(m_base).has_value());
    m_ops->FreeMapRegisters(m_adapter, m_base, 2);

    m_action = DeallocateObject;
    ASSERT_EQ(m_ops->AllocateAdapterChannel(m_adapter, Child(), 1, &Execute, this), STATUS_SUCCESS);
    // With DeallocateObject the block is gone before AllocateAdapterChannel returns; m_base serves
    // here only as an address to look up.
    EXPECT_FALSE(sim::FindAllocation(m_base).has_value());
    EXPECT_EQ(m_ops->AllocateAdapterChannel(m_adapter, Child(), 0, &Execute, this),
              STATUS_UNSUCCESSFUL);
}

TEST_F(EmulatedDmaTest, AChannelLeftOpenIsFreedAtUnload)
{
    // The default KeepObject leaves the block in the adapter's slot, and the test deliberately
    // never frees the channel.
    ASSERT_EQ(m_ops->AllocateAdapterChannel(m_adapter, Child(), 1, &Execute, this), STATUS_SUCCESS);
    // The block must be gone once the device is unplugged, which needs ReleaseEmulatedDmaAdapter
    // to have emptied the slot. Only the address is looked up afterwards.
    Unplug();
    EXPECT_FALSE(sim::FindAllocation(m_base).has_value());
}

} // namespace
} // namespace drvtest

// Status mappings and event slots: each belongs to the handle and process
// that made it, outlives a device stop, and goes with its handle.

#include "USBdrv/control/tests/ControlClient.h"

#include "case_name.h"

namespace {

constexpr int kPanelSlot = 0;
constexpr int kAsioSlot = 1;
constexpr int kAsioPeriodEvent = 1;
constexpr int kUnmapEvent = 2;

const DrvStatus* View(uint64_t address)
{
    return reinterpret_cast<const DrvStatus*>(address);
}

TEST_F(ControlTest, AStatusMappingAliasesTheBlockAndShowsNoKernelAddress)
{
    CControlClient& panel = NewClient("panel");
    uint64_t token = 0;
    uint64_t address = 0;
    ASSERT_TRUE(panel.MapStatus(false, 1, &token, &address).ok);
    const auto* kernel = static_cast<const DrvStatus*>(ctltest::KernelStatusBlock());
    EXPECT_NE(address, reinterpret_cast<uint64_t>(kernel));
    EXPECT_TRUE(sim::IsUserAddress(panel.Process(), View(address), sizeof(DrvStatus)));
    EXPECT_NE(token, 0u);
    EXPECT_NE(token, reinterpret_cast<uint64_t>(kernel));
    EXPECT_EQ(View(address)->kernelAddress, 0u);
    EXPECT_EQ(View(address)->latency, ctltest::Latency());

    // One set of pages: the panel's write shows in the kernel's block.
    const_cast<DrvStatus*>(View(address))->panelFlag = 1;
    EXPECT_EQ(kernel->panelFlag, 1u);

    uint64_t againToken = 0;
    uint64_t againAddress = 0;
    ASSERT_TRUE(panel.MapStatus(false, 1, &againToken, &againAddress).ok);
    EXPECT_EQ(againToken, token);
    EXPECT_EQ(againAddress, address);
    EXPECT_EQ(ctltest::UserViewCount(), 1u);

    uint64_t asioToken = 0;
    uint64_t asioAddress = 0;
    ASSERT_TRUE(panel.MapStatus(true, 1, &asioToken, &asioAddress).ok);
    EXPECT_NE(asioToken, token);
    EXPECT_NE(asioAddress, address);

    ASSERT_TRUE(panel.MapStatus(false, 0, &token, &address).ok);
    EXPECT_FALSE(ctltest::StatusSlotMapped(kPanelSlot));
    EXPECT_TRUE(ctltest::StatusSlotMapped(kAsioSlot));
    // Unmapping an empty slot does nothing and succeeds.
    EXPECT_TRUE(panel.MapStatus(false, 0, &token, &address).ok);
}

TEST_F(ControlTest, AnotherProcessCannotMapOrUnmapTheOwnersSlot)
{
    CControlClient& panel = NewClient("panel");
    CControlClient& intruder = NewClient("intruder");
    uint64_t token = 0;
    uint64_t address = 0;
    ASSERT_TRUE(panel.MapStatus(false, 1, &token, &address).ok);

    uint64_t otherToken = 5;
    uint64_t otherAddress = 6;
    Reply reply = intruder.MapStatus(false, 1, &otherToken, &otherAddress);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(otherToken, 5u);
    EXPECT_EQ(otherAddress, 6u);
    reply = intruder.MapStatus(false, 0, &token, &address);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(ctltest::StatusSlotMapped(kPanelSlot));
    EXPECT_EQ(View(address)->sampleRate, ctltest::SampleRate());
}

TEST_F(ControlTest, AMappingThatCannotBeMadeIsReported)
{
    CControlClient& asio = NewClient("asio");
    uint64_t token = 0x77;
    uint64_t address = 0x88;
    ctltest::FailNextUserMapping();
    const Reply reply = asio.MapStatus(true, 1, &token, &address);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
    EXPECT_EQ(token, 0x77u);
    EXPECT_EQ(address, 0x88u);
    EXPECT_FALSE(ctltest::StatusSlotMapped(kAsioSlot));
    EXPECT_EQ(ctltest::UserViewCount(), 0u);
}

TEST_F(ControlTest, StopSetsTheUnmapEventAndLeavesThePanelsViewUntilItsHandleCloses)
{
    CControlClient& panel = NewClient("panel");
    uint64_t token = 0;
    uint64_t address = 0;
    ASSERT_TRUE(panel.MapStatus(false, 1, &token, &address).ok);
    HANDLE unmap = panel.CreateEvent();
    ASSERT_TRUE(panel.SetEvent(DRVCLASS_PANEL, DRVCMD_PANEL_SET_UNMAP_EVENT, unmap).ok);

    const uint32_t latency = ctltest::Latency();
    ctltest::StopDevice();
    panel.Run([&] { EXPECT_EQ(WaitForSingleObject(unmap, 0), WAIT_OBJECT_0); });
    // The panel may still be polling when it hears of the stop.
    EXPECT_EQ(View(address)->latency, latency);
    EXPECT_TRUE(ctltest::StatusSlotMapped(kPanelSlot));
    EXPECT_EQ(ctltest::UserViewCount(), 1u);

    panel.CloseDevice();
    EXPECT_FALSE(ctltest::StatusSlotMapped(kPanelSlot));
    EXPECT_EQ(ctltest::UserViewCount(), 0u);
}

TEST_F(ControlTest, AViewKeptOverARestartShowsTheNewDevice)
{
    CControlClient& panel = NewClient("panel");
    uint64_t token = 0;
    uint64_t address = 0;
    ASSERT_TRUE(panel.MapStatus(false, 1, &token, &address).ok);
    ctltest::StopDevice();
    ASSERT_TRUE(ctltest::RestartDevice());
    EXPECT_EQ(View(address)->latency, ctltest::Latency());
    EXPECT_EQ(View(address)->sampleRate, ctltest::SampleRate());

    uint64_t againToken = 0;
    uint64_t againAddress = 0;
    ASSERT_TRUE(panel.MapStatus(false, 1, &againToken, &againAddress).ok);
    EXPECT_EQ(againAddress, address);
}

TEST_F(ControlTest, AProcessThatExitsLeavesNothingBehind)
{
    CControlClient& asio = NewClient("asio");
    uint64_t token = 0;
    uint64_t address = 0;
    ASSERT_TRUE(asio.MapStatus(true, 1, &token, &address).ok);
    ASSERT_TRUE(asio.MapStatus(false, 1, &token, &address).ok);
    uint64_t memory = 0;
    ASSERT_TRUE(asio.AllocMemory(token, 65536, &memory).ok);
    ASSERT_TRUE(asio.SetBuffer(token, 0, 0, 0, memory).ok);
    HANDLE period = asio.CreateEvent();
    ASSERT_TRUE(asio.SetEvent(DRVCLASS_ASIO, DRVCMD_ASIO_SET_EVENT, period).ok);
    HANDLE unmap = asio.CreateEvent();
    ASSERT_TRUE(asio.SetEvent(DRVCLASS_PANEL, DRVCMD_PANEL_SET_UNMAP_EVENT, unmap).ok);
    ASSERT_TRUE(asio.StartChannels(1, 1, 1).ok);
    EXPECT_EQ(ctltest::UserViewCount(), 3u);

    asio.Exit();
    EXPECT_EQ(ctltest::UserViewCount(), 0u);
    EXPECT_EQ(ctltest::SharedBufferCount(), 0u);
    EXPECT_FALSE(ctltest::StatusSlotMapped(kPanelSlot));
    EXPECT_FALSE(ctltest::StatusSlotMapped(kAsioSlot));
    EXPECT_FALSE(ctltest::EventSlotHeld(kAsioPeriodEvent));
    EXPECT_FALSE(ctltest::EventSlotHeld(kUnmapEvent));
    EXPECT_FALSE(ctltest::ChannelEnabled(2, 0, 0));
    EXPECT_EQ(ctltest::AsioBufferEntry(0, 0, 0), nullptr);
}

struct HandleCase
{
    const char* name;
    int source; // 0 the device handle, 1 another process's event, 2 never opened
};
Q57_PRINT_CASE_AS_NAME(HandleCase)

class EventHandleTest : public ControlTest, public ::testing::WithParamInterface<HandleCase>
{
};

TEST_P(EventHandleTest, AHandleThatNamesNoEventOfTheCallerIsRefusedAndEmptiesTheSlot)
{
    CControlClient& asio = NewClient("asio");
    CControlClient& other = NewClient("other");
    HANDLE own = asio.CreateEvent();
    ASSERT_TRUE(asio.SetEvent(DRVCLASS_ASIO, DRVCMD_ASIO_SET_EVENT, own).ok);
    ASSERT_EQ(ctltest::SignalAsioPeriod(), 1u);

    HANDLE handle = nullptr;
    switch (GetParam().source) {
    case 0: handle = asio.Device(); break;
    case 1: handle = other.CreateEvent(); break;
    default: handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7FFF0004)); break;
    }
    const Reply reply = asio.SetEvent(DRVCLASS_ASIO, DRVCMD_ASIO_SET_EVENT, handle);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ctltest::EventSlotHeld(kAsioPeriodEvent));
    EXPECT_EQ(ctltest::SignalAsioPeriod(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Handles, EventHandleTest,
                         ::testing::Values(HandleCase{"deviceHandle", 0},
                                           HandleCase{"otherProcessEvent", 1},
                                           HandleCase{"neverOpened", 2}),
                         sim::CaseName());

TEST_F(ControlTest, AnEventSlotCannotBeClearedOrRetargetedByAnotherHandle)
{
    CControlClient& panel = NewClient("panel");
    CControlClient& intruder = NewClient("intruder");
    HANDLE unmap = panel.CreateEvent();
    ASSERT_TRUE(panel.SetEvent(DRVCLASS_PANEL, DRVCMD_PANEL_SET_UNMAP_EVENT, unmap).ok);

    HANDLE own = intruder.CreateEvent();
    EXPECT_FALSE(intruder.SetEvent(DRVCLASS_PANEL, DRVCMD_PANEL_SET_UNMAP_EVENT, own).ok);
    EXPECT_FALSE(intruder.SetEvent(DRVCLASS_PANEL, DRVCMD_PANEL_SET_UNMAP_EVENT, nullptr).ok);
    EXPECT_TRUE(ctltest::EventSlotHeld(kUnmapEvent));

    ctltest::StopDevice();
    panel.Run([&] { EXPECT_EQ(WaitForSingleObject(unmap, 0), WAIT_OBJECT_0); });
    intruder.Run([&] { EXPECT_NE(WaitForSingleObject(own, 0), WAIT_OBJECT_0); });
}

TEST_F(ControlTest, AReplacedEventIsReleased)
{
    CControlClient& asio = NewClient("asio");
    HANDLE first = asio.CreateEvent();
    HANDLE second = asio.CreateEvent();
    ASSERT_TRUE(asio.SetEvent(DRVCLASS_ASIO, DRVCMD_ASIO_SET_EVENT, first).ok);
    ASSERT_TRUE(asio.SetEvent(DRVCLASS_ASIO, DRVCMD_ASIO_SET_EVENT, second).ok);
    ASSERT_EQ(ctltest::SignalAsioPeriod(), 1u);
    asio.Run([&] {
        EXPECT_NE(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    });
    ASSERT_TRUE(asio.SetEvent(DRVCLASS_ASIO, DRVCMD_ASIO_SET_EVENT, nullptr).ok);
    EXPECT_EQ(ctltest::SignalAsioPeriod(), 0u);
}

} // namespace

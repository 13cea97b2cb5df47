// The ASIO host's commands: audio memory owned by its process, half-buffers
// checked against that memory, indices against the engine's tables, and the
// ASIO claim of the handle that holds the channels.

#include "USBdrv/control/tests/ControlClient.h"

#include "case_name.h"

namespace {

// Goes to ctltest::ChannelEnabled as the kind, which casts it to DrvClientKind without a check, so
// it has to match the ASIO enumerator.
constexpr int kAsio = 2;
// Sixteen pages of 4096 bytes, and the largest size these tests see accepted: one page more is
// refused in AllocRefusedTest.
constexpr uint32_t kMemoryBytes = 65536;
// Must not be zero, since the driver refuses key zero. The refused allocations use 0x52 instead,
// so that they cannot count as a replacement of this block.
constexpr uint64_t kKey = 0x51;
// DRV_LATENCY_MAX samples of 4 bytes, one apart.
constexpr uint64_t kHalfBytes = 1024 * 4;

class AsioTest : public ControlTest
{
protected:
    // Each test starts with one shared buffer and one user view already in place, so the counts
    // expected below include this block.
    void SetUp() override
    {
        ControlTest::SetUp();
        // The pointer stays good when a test adds clients, because the fixture's vector holds them
        // through unique_ptr and only the pointers move.
        m_host = &NewClient("host");
        ASSERT_TRUE(m_host->AllocMemory(kKey, kMemoryBytes, &m_memory).ok);
        ASSERT_NE(m_memory, 0u);
    }

    CControlClient* m_host = nullptr;
    // A user address in the host's process. In another process the same number does not name this
    // memory.
    uint64_t m_memory = 0;
};

struct BufferCase
{
    const char* name;
    uint32_t direction;
    uint32_t channel;
    uint32_t half;
    uint64_t offset; // from the memory's start
    // Distance between samples, counted in samples of 4 bytes: 1 is contiguous, 8 puts a sample
    // every 32 bytes.
    uint32_t stride;
    bool accepted;
};
Q57_PRINT_CASE_AS_NAME(BufferCase)

class SetBufferTest : public AsioTest, public ::testing::WithParamInterface<BufferCase>
{
};

// Sends one registration and then reads the whole table, so a request that is refused but still
// writes, or that lands in the wrong entry, shows up too.
TEST_P(SetBufferTest, TakesOnlyHalfBuffersInsideTheCallersMemory)
{
    const BufferCase& c = GetParam();
    const Reply reply =
        m_host->SetBuffer(kKey, c.direction, c.channel, c.half, m_memory + c.offset, c.stride);
    EXPECT_EQ(reply.ok != FALSE, c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // All 16 entries are read: 2 directions, 4 channels, 2 halves. At most one may be set, and
    // none after a refusal.
    for (int d = 0; d < 2; ++d) {
        for (int ch = 0; ch < 4; ++ch) {
            for (int h = 0; h < 2; ++h) {
                const bool set = c.accepted && d == static_cast<int>(c.direction) &&
                                 ch == static_cast<int>(c.channel) &&
                                 h == static_cast<int>(c.half);
                EXPECT_EQ(ctltest::AsioBufferEntry(d, ch, h) != nullptr, set);
            }
        }
    }
    if (c.accepted) {
        // The engine holds the kernel's address of the same bytes.
        const void* entry = ctltest::AsioBufferEntry(c.direction, c.channel, c.half);
        // The kernel reaches the bytes through its own mapping. An entry equal to the user address
        // would only be usable in the context of the host's process.
        EXPECT_NE(reinterpret_cast<uint64_t>(entry), m_memory + c.offset);
        EXPECT_FALSE(sim::IsUserAddress(m_host->Process(), entry, 4));
    }
}

// A half-buffer spans (1023 * stride + 1) * 4 bytes. At stride 1 that is 4096, so offset 61440
// ends exactly at 65536 and 61444 ends 4 bytes too far. At stride 16 it is 65476, so offset 60
// fits and 64 does not. The wrapping offset makes the 64-bit sum m_memory - 4096, a half-buffer
// that ends just where the memory begins.
INSTANTIATE_TEST_SUITE_P(
    Buffers, SetBufferTest,
    ::testing::Values(
        BufferCase{"first", 0, 0, 0, 0, 1, true},
        BufferCase{"lastValid", 1, 3, 1, kMemoryBytes - kHalfBytes, 1, true},
        BufferCase{"firstInvalid", 1, 3, 1, kMemoryBytes - kHalfBytes + 4, 1, false},
        BufferCase{"pastTheEnd", 0, 0, 0, kMemoryBytes, 1, false},
        BufferCase{"misaligned", 0, 0, 0, 2, 1, false},
        BufferCase{"strideEightFits", 0, 1, 0, 0, 8, true},
        BufferCase{"strideSixteenFits", 0, 1, 0, kMemoryBytes - (1023 * 16 + 1) * 4, 16, true},
        BufferCase{"strideSixteenOneTooFar", 0, 1, 0, kMemoryBytes - (1023 * 16 + 1) * 4 + 4,
                   16, false},
        BufferCase{"hugeStride", 0, 0, 0, 0, 0xFFFFFFFF, false},
        BufferCase{"channelFour", 0, 4, 0, 0, 1, false},
        BufferCase{"directionTwo", 2, 0, 0, 0, 1, false},
        BufferCase{"halfTwo", 0, 0, 2, 0, 1, false},
        BufferCase{"wrappingAddress", 0, 0, 0, 0xFFFFFFFFFFFFF000, 1, false}),
    sim::CaseName());

TEST_F(AsioTest, ABufferBelowTheMemoryIsRefused)
{
    // Only the first sample lies outside here; the end is well within the block. A check of the
    // end alone would let this through.
    EXPECT_FALSE(m_host->SetBuffer(kKey, 0, 0, 0, m_memory - 4).ok);
    EXPECT_EQ(ctltest::AsioBufferEntry(0, 0, 0), nullptr);
}

TEST_F(AsioTest, FreeingTheMemoryClearsTheEntriesInsideIt)
{
    // With the default stride the half-buffer takes bytes 8192 to 12287, so the entry points into
    // the middle of the block and not at its start.
    ASSERT_TRUE(m_host->SetBuffer(kKey, 0, 2, 1, m_memory + 8192).ok);
    uint64_t unused = 0;
    // Size zero turns the allocation command into a free of the key's memory. The entry has to go
    // with it, or the engine would keep a kernel address of memory that is gone.
    ASSERT_TRUE(m_host->AllocMemory(kKey, 0, &unused).ok);
    EXPECT_EQ(ctltest::AsioBufferEntry(0, 2, 1), nullptr);
    EXPECT_EQ(ctltest::SharedBufferCount(), 0u);
    EXPECT_EQ(ctltest::UserViewCount(), 0u);
    // A key without memory: success, nothing happens.
    EXPECT_TRUE(m_host->AllocMemory(kKey, 0, &unused).ok);
}

// The intruder uses the host's own key, which shows that the key alone gives no access: the owning
// process counts as well.
TEST_F(AsioTest, AnotherProcessCanNeitherFreeNorRegisterIntoTheMemory)
{
    CControlClient& intruder = NewClient("intruder");
    uint64_t address = 0;
    Reply reply = intruder.AllocMemory(kKey, 0, &address);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A key in use by another process is refused outright; the intruder does not get a separate
    // block under the same key.
    reply = intruder.AllocMemory(kKey, kMemoryBytes, &address);
    EXPECT_FALSE(reply.ok);
    reply = intruder.SetBuffer(kKey, 0, 0, 0, m_memory);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(ctltest::AsioBufferEntry(0, 0, 0), nullptr);
    // The one buffer left is the host's, untouched by the three attempts.
    EXPECT_EQ(ctltest::SharedBufferCount(), 1u);
}

struct AllocCase
{
    const char* name;
    uint64_t key;
    uint32_t size;
    // Replaces the output pointer with 0x20, an address the driver cannot write, while key and
    // size stay valid.
    bool badAddress;
    DWORD error;
};
Q57_PRINT_CASE_AS_NAME(AllocCase)

class AllocRefusedTest : public AsioTest, public ::testing::WithParamInterface<AllocCase>
{
};

TEST_P(AllocRefusedTest, MakesNothing)
{
    const AllocCase& c = GetParam();
    // A marker value: if it is still there afterwards, the driver wrote no address for the refused
    // request.
    uint64_t address = 0x99;
    DrvCommand record = CControlClient::Command(DRVCLASS_ASIO, DRVCMD_ASIO_ALLOC_MEMORY);
    record.ownerKey = c.key;
    record.memorySize = c.size;
    record.addressOut = c.badAddress ? 0x20 : reinterpret_cast<uint64_t>(&address);
    const Reply reply = m_host->Send(&record);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_EQ(address, 0x99u);
    // One buffer and one view are the fixture's own. In the badAddressOut case this also shows
    // that nothing stays mapped when the address cannot be delivered.
    EXPECT_EQ(ctltest::SharedBufferCount(), 1u);
    EXPECT_EQ(ctltest::UserViewCount(), 1u);
}

// 4000 is not a multiple of the 4096-byte page. 65536 + 4096 is 17 whole pages, so it passes that
// rule and fails on size alone.
INSTANTIATE_TEST_SUITE_P(
    Requests, AllocRefusedTest,
    ::testing::Values(AllocCase{"keyZero", 0, 4096, false, ERROR_INVALID_PARAMETER},
                      AllocCase{"notWholePages", 0x52, 4000, false, ERROR_INVALID_PARAMETER},
                      AllocCase{"tooLarge", 0x52, 65536 + 4096, false, ERROR_INVALID_PARAMETER},
                      AllocCase{"badAddressOut", 0x52, 4096, true, ERROR_NOACCESS}),
    sim::CaseName());

TEST_F(AsioTest, ANinthBufferIsRefusedBeforeAnythingIsMapped)
{
    // Seven new keys, 0x101 to 0x107, and the fixture's block make eight, which fills the table.
    for (uint64_t key = 1; key < 8; ++key) {
        uint64_t address = 0;
        ASSERT_TRUE(m_host->AllocMemory(0x100 + key, 4096, &address).ok);
    }
    uint64_t address = 0x99;
    const Reply reply = m_host->AllocMemory(0x200, 4096, &address);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
    // Still eight views, so the refused request left no mapping behind in the host.
    EXPECT_EQ(ctltest::UserViewCount(), 8u);
    EXPECT_EQ(ctltest::SharedBufferCount(), 8u);
}

TEST_F(AsioTest, TheSameKeyAgainReplacesTheMemoryUnlessAnAsioStreamRuns)
{
    uint64_t second = 0;
    ASSERT_TRUE(m_host->AllocMemory(kKey, kMemoryBytes, &second).ok);
    EXPECT_NE(second, m_memory);
    // One view, not two: the first block was unmapped when the second took over its key, and
    // m_memory is stale from here on.
    EXPECT_EQ(ctltest::UserViewCount(), 1u);

    // Turns on output channel 0, which is enough to make the stream run and block a replacement.
    ASSERT_TRUE(m_host->StartChannels(1, 0, 1).ok);
    uint64_t third = 0x99;
    const Reply reply = m_host->AllocMemory(kKey, kMemoryBytes, &third);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
    // This refusal writes zero over the marker, unlike the invalid requests in AllocRefusedTest,
    // which leave the caller's variable alone.
    EXPECT_EQ(third, 0u);
    // The second block survives the refusal, so a running stream keeps the memory it uses.
    EXPECT_EQ(ctltest::SharedBufferCount(), 1u);
    ASSERT_TRUE(m_host->StartChannels(1, 0, 0).ok);
}

// The host has set no channel, buffer or event here, so the command also passes while nobody holds
// the claim.
TEST_F(AsioTest, OutputReadyTakesOnlyHalfZeroOrOne)
{
    DrvCommand record = CControlClient::Command(DRVCLASS_ASIO, DRVCMD_ASIO_OUTPUT_READY);
    for (uint32_t half : {0u, 1u}) {
        record.asioHalf = half;
        EXPECT_TRUE(m_host->Send(&record).ok);
    }
    record.asioHalf = 2;
    EXPECT_FALSE(m_host->Send(&record).ok);
}

TEST_F(AsioTest, AnotherHandleCannotTouchTheChannelsOrEventOfTheClaimHolder)
{
    HANDLE period = m_host->CreateEvent();
    ASSERT_TRUE(m_host->SetEvent(DRVCLASS_ASIO, DRVCMD_ASIO_SET_EVENT, period).ok);
    // Mask 0x3 in both directions turns on channels 0 and 1 of outputs and inputs and gives this
    // handle the claim.
    ASSERT_TRUE(m_host->StartChannels(0x3, 0x3, 1).ok);
    ASSERT_TRUE(ctltest::ChannelEnabled(kAsio, 0, 0));

    CControlClient& intruder = NewClient("intruder");
    EXPECT_FALSE(intruder.StartChannels(0x3, 0x3, 0).ok);
    DrvCommand enable = CControlClient::Command(DRVCLASS_ASIO, DRVCMD_ASIO_ENABLE_CHANNELS);
    enable.channelMask = 0xFF;
    enable.onOff = 0;
    EXPECT_FALSE(intruder.Send(&enable).ok);
    // A null event would clear the slot if it were accepted. The signal count below proves that
    // the host's event is still registered.
    EXPECT_FALSE(intruder.SetEvent(DRVCLASS_ASIO, DRVCMD_ASIO_SET_EVENT, nullptr).ok);
    DrvCommand ready = CControlClient::Command(DRVCLASS_ASIO, DRVCMD_ASIO_OUTPUT_READY);
    EXPECT_FALSE(intruder.Send(&ready).ok);
    EXPECT_TRUE(ctltest::ChannelEnabled(kAsio, 0, 1));
    EXPECT_TRUE(ctltest::ChannelEnabled(kAsio, 1, 1));
    EXPECT_EQ(ctltest::SignalAsioPeriod(), 1u);

    // The holder's handle goes: its channels and event go with it, and the
    // claim is free for the next host.
    m_host->CloseDevice();
    EXPECT_FALSE(ctltest::ChannelEnabled(kAsio, 0, 0));
    EXPECT_FALSE(ctltest::EventSlotHeld(1));
    // Closing the handle frees the memory as well, although the host's process is still running.
    EXPECT_EQ(ctltest::SharedBufferCount(), 0u);
    EXPECT_TRUE(intruder.StartChannels(0x1, 0, 1).ok);
    EXPECT_TRUE(ctltest::ChannelEnabled(kAsio, 0, 0));
}

// The claim lasts as long as its holder has a channel on or a half-buffer set; both have to be let
// go before another handle can start.
TEST_F(AsioTest, TheClaimEndsWhenItsHolderLetsEverythingGo)
{
    ASSERT_TRUE(m_host->SetBuffer(kKey, 0, 0, 0, m_memory).ok);
    ASSERT_TRUE(m_host->StartChannels(0x1, 0, 1).ok);
    ASSERT_TRUE(m_host->StartChannels(0x1, 0, 0).ok);
    CControlClient& next = NewClient("next");
    EXPECT_FALSE(next.StartChannels(0x1, 0, 1).ok); // the half-buffer is still set
    // Address zero clears the entry. The host still owns its memory after this, so memory alone
    // does not keep the claim.
    ASSERT_TRUE(m_host->SetBuffer(kKey, 0, 0, 0, 0).ok);
    EXPECT_TRUE(next.StartChannels(0x1, 0, 1).ok);
}

TEST_F(AsioTest, ARefusedRateIsReportedAndKeepsTheRateInForce)
{
    const uint32_t before = ctltest::SampleRate();
    DrvCommand record = CControlClient::Command(DRVCLASS_ASIO, DRVCMD_ASIO_SET_SAMPLE_RATE);
    record.sampleRate = 22050;
    EXPECT_FALSE(m_host->Send(&record).ok);
    EXPECT_EQ(ctltest::SampleRate(), before);
    // Picks a rate that differs from the current one, so that the change can be seen: 48000 gives
    // 44100, and anything else gives 48000.
    record.sampleRate = before == 48000 ? 44100 : 48000;
    EXPECT_TRUE(m_host->Send(&record).ok);
    EXPECT_EQ(ctltest::SampleRate(), record.sampleRate);
}

TEST_F(AsioTest, BusyAnswersChannelZeroOnly)
{
    DrvCommand busy = CControlClient::Command(DRVCLASS_ASIO, DRVCMD_ASIO_IS_BUSY);
    // Input mask 0x4 is input channel 2. A stream now runs, yet the busy answer stays 0 until
    // output channel 0 is on as well.
    ASSERT_TRUE(m_host->StartChannels(0, 0x4, 1).ok);
    ASSERT_TRUE(m_host->Send(&busy).ok);
    EXPECT_EQ(busy.result, 0u);
    ASSERT_TRUE(m_host->StartChannels(0x1, 0, 1).ok);
    ASSERT_TRUE(m_host->Send(&busy).ok);
    EXPECT_EQ(busy.result, 1u);

    // A panel-class command sent through the ASIO host's handle: the class is chosen per record
    // and is not bound to the handle.
    DrvCommand active = CControlClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_GET_ACTIVE_CLIENT);
    ASSERT_TRUE(m_host->Send(&active).ok);
    EXPECT_EQ(active.activeClient, 3u);
    ASSERT_TRUE(m_host->StartChannels(0x1, 0x4, 0).ok);
}

} // namespace

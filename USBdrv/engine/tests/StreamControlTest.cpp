// Channel changes and a rate change while the streams run: the audio
// driver's render stream plays on, losing at most what was in flight.
#include "USBdrv/engine/tests/EngineFixture.h"

#include <sim/usb_device.h>

#include <algorithm>

namespace {

constexpr DrvClientKind MME = DrvClientKind::MME;
constexpr DrvClientKind ASIO = DrvClientKind::ASIO;
constexpr uint32_t kRingElements = 16384;

class StreamingChangesTest : public EngineDeviceTest
{
protected:
    void SetUp() override
    {
        EngineDeviceTest::SetUp();
        ASSERT_EQ(STATUS_SUCCESS, Start());
        CRingBuffer::Init(&m_ring, sizeof(int32_t), kRingElements, m_storage.data(), 2,
                          sizeof(int32_t));
        m_engine.SetClientRing(MME, DRVDIR_OUTPUT, 0, &m_ring);
        m_engine.SetClientRing(MME, DRVDIR_OUTPUT, 1, &m_ring);
    }

    void TearDown() override
    {
        m_engine.SetClientRing(MME, DRVDIR_OUTPUT, 0, nullptr);
        m_engine.SetClientRing(MME, DRVDIR_OUTPUT, 1, nullptr);
        EngineDeviceTest::TearDown();
    }

    // The audio driver's side: frame n carries n on both channels, in the
    // top three bytes that reach the device.
    void TopUp()
    {
        while (CRingBuffer::WriteAvailable(&m_ring) >= 2) {
            const int32_t frame[2] = {m_nextFrame << 8, m_nextFrame << 8};
            CRingBuffer::Write(&m_ring, frame, 2);
            ++m_nextFrame;
        }
    }

    void PlayMs(int ms)
    {
        for (int i = 0; i < ms; ++i) {
            TopUp();
            AdvanceMs(1);
        }
    }

    // The frame numbers the device played, silence left out.
    static std::vector<int32_t> PlayedFrames()
    {
        std::vector<int32_t> frames;
        const std::vector<int32_t> recorded = sim::RecordedUsbOutput();
        for (size_t i = 0; i + 1 < recorded.size(); i += 2) {
            if (recorded[i] != 0) {
                frames.push_back(recorded[i] >> 8);
            }
        }
        return frames;
    }

    CRingBuffer m_ring{};
    std::vector<int32_t> m_storage = std::vector<int32_t>(kRingElements);
    int32_t m_nextFrame = 1;
};

TEST_F(StreamingChangesTest, EnableRateChangeAndDisableLoseNoMoreThanWasInFlight)
{
    m_engine.EnableChannel(MME, DRVDIR_OUTPUT, 0, 1);
    m_engine.EnableChannel(MME, DRVDIR_OUTPUT, 1, 1);
    PlayMs(30);
    m_engine.EnableChannel(ASIO, DRVDIR_INPUT, 0, 1);
    PlayMs(30);
    ASSERT_EQ(STATUS_SUCCESS, m_engine.ChangeRate(48000, 0));
    PlayMs(30);
    m_engine.EnableChannel(ASIO, DRVDIR_INPUT, 0, 0);
    PlayMs(30);

    const std::vector<int32_t> played = PlayedFrames();
    ASSERT_GT(played.size(), 4000u);
    // In flight at a stop: the transfers the bus holds and the period the
    // mixer took for the next one.
    const int32_t inFlight =
        static_cast<int32_t>((m_engine.GetSettings()->bufferNumber + 1) * 3 * 96);
    size_t gaps = 0;
    for (size_t i = 1; i < played.size(); ++i) {
        ASSERT_GT(played[i], played[i - 1]) << "a frame played twice or out of order at " << i;
        const int32_t lost = played[i] - played[i - 1] - 1;
        EXPECT_LE(lost, inFlight) << "at " << i;
        gaps += lost > 0 ? 1 : 0;
    }
    EXPECT_LE(gaps, 1u) << "only the rate change's restart may drop frames";

    for (const CRingBuffer* ring : m_engine.m_routingRings) {
        if (ring != nullptr) {
            EXPECT_LE(CRingBuffer::ReadAvailable(ring), ring->m_size);
        }
    }
    EXPECT_LE(CRingBuffer::ReadAvailable(&m_engine.m_asioRing), m_engine.m_asioRing.m_size);
    EXPECT_LE(CRingBuffer::ReadAvailable(&m_engine.m_inputRing), m_engine.m_inputRing.m_size);
}

} // namespace

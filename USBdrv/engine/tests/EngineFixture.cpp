#include "USBdrv/engine/tests/EngineFixture.h"

#include <sim/processor.h>
#include <sim/pool.h>

#include <algorithm>

EngineTest* EngineTest::s_current = nullptr;
const UsbCommonCallOuts EngineTest::s_callOuts = {&EngineTest::RecordNotify,
                                                  &EngineTest::RecordSignal, nullptr, nullptr};

void EngineTest::SetUp()
{
    s_current = this;
    UseCallOuts(&s_callOuts);
    ASSERT_EQ(STATUS_SUCCESS, Open(48000, 256));
}

void EngineTest::TearDown()
{
    Stop();
}

// The per-period routines run in completion routines: they must not touch
// the pool, however the period goes.
class NoPoolUse
{
public:
    NoPoolUse() : m_attempts(sim::PoolAllocationAttempts()) {}
    ~NoPoolUse()
    {
        EXPECT_EQ(m_attempts, sim::PoolAllocationAttempts()) << "the audio path allocated";
    }

private:
    uint64_t m_attempts;
};

void EngineTest::Mix(uint32_t frames)
{
    NoPoolUse noPoolUse;
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&m_engine.m_outputLock);
    m_engine.MixOutput(frames);
    KeReleaseSpinLock(&m_engine.m_outputLock, oldIrql);
}

void EngineTest::TriggerMix(uint32_t frames)
{
    NoPoolUse noPoolUse;
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&m_engine.m_outputLock);
    m_engine.TriggerMix(frames);
    KeReleaseSpinLock(&m_engine.m_outputLock, oldIrql);
}

void EngineTest::Distribute()
{
    NoPoolUse noPoolUse;
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&m_engine.m_inputLock);
    m_engine.DistributeInput();
    KeReleaseSpinLock(&m_engine.m_inputLock, oldIrql);
}

void EngineTest::EndStreamsWithChannelsEnabled()
{
    sim::UnplugUsbAudioDevice();
    m_engine.StopStreaming();
    ASSERT_FALSE(m_engine.StreamObjectExists());
}

void EngineTest::FillStaging(int32_t value)
{
    int32_t* staging = OutputHalves();
    std::fill(staging, staging + DRV_HARDWARE_CHANNELS * kOutputHalfFrames, value);
}

std::vector<int32_t> EngineTest::HardwareOutput(uint32_t output, uint32_t frames) const
{
    return Column(OutputHalves() + output, DRV_HARDWARE_CHANNELS, frames);
}

void EngineTest::PushInput(const std::vector<int32_t>& interleaved)
{
    const uint32_t bytes = static_cast<uint32_t>(interleaved.size() * sizeof(int32_t));
    ASSERT_EQ(bytes, CRingBuffer::Write(&m_engine.m_inputRing, interleaved.data(), bytes));
    m_engine.m_inputFrames += bytes / ENGINE_INPUT_FRAME_BYTES;
}

void EngineTest::PushInputFrames(uint32_t firstFrame, uint32_t frames)
{
    PushInput(Interleave({InputRamp(0, firstFrame, frames), InputRamp(1, firstFrame, frames)}));
}

int32_t EngineTest::InputSample(uint32_t input, uint32_t frame)
{
    return Sample(4 + input, frame);
}

std::vector<int32_t> EngineTest::InputRamp(uint32_t input, uint32_t firstFrame, uint32_t frames)
{
    return Ramp(4 + input, firstFrame, frames);
}

std::vector<int32_t> EngineTest::Contents(const CRingBuffer* ring)
{
    const CRingRegions regions = CRingBuffer::GetReadRegions(ring, ring->m_size);
    const int32_t* first = reinterpret_cast<const int32_t*>(regions.first);
    std::vector<int32_t> elements(first, first + regions.firstCount);
    if (regions.second != nullptr) {
        const int32_t* second = reinterpret_cast<const int32_t*>(regions.second);
        elements.insert(elements.end(), second, second + regions.secondCount);
    }
    return elements;
}

void EngineTest::Push(CRingBuffer* ring, const std::vector<int32_t>& elements)
{
    ASSERT_EQ(elements.size(),
              CRingBuffer::Write(ring, elements.data(), static_cast<uint32_t>(elements.size())));
}

void EngineTest::PlaceEmpty(CRingBuffer* ring, uint32_t index)
{
    ring->m_readIndex = index;
    ring->m_writeIndex = index;
}

int32_t EngineTest::Sample(uint32_t channel, uint32_t frame)
{
    return static_cast<int32_t>(((channel + 1) << 24) | ((frame & 0xFFFF) << 8));
}

std::vector<int32_t> EngineTest::Ramp(uint32_t channel, uint32_t firstFrame, uint32_t frames)
{
    std::vector<int32_t> samples(frames);
    for (uint32_t f = 0; f < frames; ++f) {
        samples[f] = Sample(channel, firstFrame + f);
    }
    return samples;
}

std::vector<int32_t> EngineTest::Interleave(const std::vector<std::vector<int32_t>>& channels)
{
    std::vector<int32_t> frames;
    for (size_t f = 0; f < channels.front().size(); ++f) {
        for (const std::vector<int32_t>& channel : channels) {
            frames.push_back(channel[f]);
        }
    }
    return frames;
}

std::vector<int32_t> EngineTest::Column(const int32_t* samples, uint32_t stride, uint32_t count)
{
    std::vector<int32_t> column(count);
    for (uint32_t i = 0; i < count; ++i) {
        column[i] = samples[static_cast<size_t>(i) * stride];
    }
    return column;
}

void EngineTest::RecordNotify(CDrvDevice* device)
{
    s_current->m_notified.push_back(CallOut{device, KeGetCurrentIrql(),
                                            sim::SpinLocksHeldByThisThread(),
                                            s_current->m_status.asioHalf});
}

uint32_t EngineTest::RecordSignal(CDrvDevice* device)
{
    s_current->m_signalled.push_back(CallOut{device, KeGetCurrentIrql(),
                                             sim::SpinLocksHeldByThisThread(),
                                             s_current->m_status.asioHalf});
    return s_current->m_asioEventSet ? 1 : 0;
}

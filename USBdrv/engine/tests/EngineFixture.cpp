#include "USBdrv/engine/tests/EngineFixture.h"

#include <sim/machine.h>
#include <sim/pool.h>

EngineTest* EngineTest::s_current = nullptr;
const UsbCommonCallOuts EngineTest::s_callOuts = {&EngineTest::RecordNotify,
                                                  &EngineTest::RecordSignal};

namespace {

// Stand-ins for objects whose contents the audio path never looks at.
alignas(16) unsigned char g_streamObject[64];
alignas(16) unsigned char g_deviceObject[64];

} // namespace

void EngineTest::SetUp()
{
    s_current = this;
    KeInitializeSpinLock(&m_engine.m_outputLock);
    KeInitializeSpinLock(&m_engine.m_inputLock);

    m_status.latency = 256;
    m_status.sampleRate = 48000;
    m_engine.m_pDrvStatus = &m_status;
    m_engine.m_latency = 256;
    m_engine.m_pDrvDevice = reinterpret_cast<CDrvDevice*>(g_deviceObject);
    m_engine.m_callOuts = &s_callOuts;
    m_engine.m_outputStream = reinterpret_cast<UsbStream*>(g_streamObject);
    m_engine.m_inputStream = reinterpret_cast<UsbStream*>(g_streamObject);

    m_silence.assign(ENGINE_SILENCE_BYTES / sizeof(int32_t), 0);
    m_engine.m_silence = m_silence.data();

    m_asioStorage.assign(ENGINE_ASIO_RING_ELEMENTS, 0);
    ASSERT_EQ(0, CRingBuffer::Init(&m_engine.m_asioRing, 4, ENGINE_ASIO_RING_ELEMENTS,
                                   m_asioStorage.data(), ENGINE_ASIO_RING_CHANNELS, 4));
    m_inputStorage.assign(ENGINE_INPUT_RING_BYTES, 0);
    ASSERT_EQ(0, CRingBuffer::Init(&m_engine.m_inputRing, 1, ENGINE_INPUT_RING_BYTES,
                                   m_inputStorage.data(), 1, 4));

    // Two output halves of two interleaved hardware channels, 4096 bytes
    // per channel; only the hardware channels have entries.
    m_outputHalves.assign(2 * DRV_HARDWARE_CHANNELS * 1024, 0);
    for (uint32_t half = 0; half < 2; ++half) {
        for (uint32_t c = 0; c < DRV_HARDWARE_CHANNELS; ++c) {
            m_engine.m_hwHalfBuffers[HardwareBufferIndex(half, DRVDIR_OUTPUT, c)] =
                SampleRegion{m_outputHalves.data() + half * DRV_HARDWARE_CHANNELS * 1024 + c,
                             DRV_HARDWARE_CHANNELS};
        }
    }

    ASSERT_EQ(STATUS_SUCCESS, m_engine.AllocRoutingRings());
    CUsbCommon::UpdateInputSources(&m_engine.m_settings);
}

void EngineTest::TearDown()
{
    m_engine.FreeRoutingRings();
    s_current = nullptr;
}

CRingBuffer* EngineTest::AttachRenderRing(uint32_t firstChannel, uint32_t channels,
                                          DrvClientKind kind)
{
    m_ringStorage.emplace_back(kClientRingElements, 0);
    m_rings.emplace_back();
    CRingBuffer* ring = &m_rings.back();
    CRingBuffer::Init(ring, 4, kClientRingElements, m_ringStorage.back().data(), channels, 4);
    for (uint32_t c = firstChannel; c < firstChannel + channels; ++c) {
        m_engine.m_clientRings[ClientRingIndex(kind, DRVDIR_OUTPUT, c)] = ring;
    }
    return ring;
}

CRingBuffer* EngineTest::AttachCaptureRing(uint32_t subdevice, uint32_t channels)
{
    m_ringStorage.emplace_back(kClientRingElements, 0);
    m_rings.emplace_back();
    CRingBuffer* ring = &m_rings.back();
    CRingBuffer::Init(ring, 4, kClientRingElements, m_ringStorage.back().data(), channels, 4);
    m_engine.m_clientRings[ClientRingIndex(MME, DRVDIR_INPUT, 2 * subdevice)] = ring;
    return ring;
}

int32_t* EngineTest::RegisterBuffer(DrvClientKind kind, uint32_t direction, uint32_t channel,
                                    uint32_t half, uint32_t samples, uint32_t stride)
{
    m_buffers.emplace_back(static_cast<size_t>(samples) * stride, kUntouched);
    int32_t* address = m_buffers.back().data();
    m_engine.m_clientBuffers[ClientBufferIndex(kind, direction, channel, half)] =
        SampleRegion{address, stride};
    return address;
}

void EngineTest::Enable(DrvClientKind kind, uint32_t direction, uint32_t mask)
{
    m_engine.m_enableMasks[EnableMaskIndex(kind, direction)] = mask;
}

PatchLink& EngineTest::Link(DrvClientKind port, uint32_t jack)
{
    return m_engine.m_settings.links[LinkIndex(port, jack)];
}

void EngineTest::Cable(DrvClientKind fromPort, uint32_t fromJack, DrvClientKind toPort,
                       uint32_t toJack)
{
    PatchLink& source = Link(fromPort, fromJack);
    source.connected = 1;
    source.targetPort = static_cast<int32_t>(KindIndex(toPort));
    source.targetJack = static_cast<int32_t>(toJack);
    ++Link(toPort, toJack).linkCount;
    CUsbCommon::UpdateInputSources(&m_engine.m_settings);
}

CRingBuffer* EngineTest::RoutingRing(DrvClientKind port, uint32_t jack)
{
    return m_engine.m_routingRings[LinkIndex(port, jack)];
}

void EngineTest::EndAsioPreRoll()
{
    m_engine.m_preRollLimit = 0;
    m_engine.m_preRollCounter = 1;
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

void EngineTest::FillStaging(int32_t value)
{
    for (uint32_t i = 0; i < DRV_HARDWARE_CHANNELS * 1024; ++i) {
        m_outputHalves[i] = value;
    }
}

std::vector<int32_t> EngineTest::HardwareOutput(uint32_t output, uint32_t frames) const
{
    return Column(m_outputHalves.data() + output, DRV_HARDWARE_CHANNELS, frames);
}

void EngineTest::PushInput(const std::vector<int32_t>& interleaved)
{
    const uint32_t bytes = static_cast<uint32_t>(interleaved.size() * sizeof(int32_t));
    ASSERT_EQ(bytes, CRingBuffer::Write(&m_engine.m_inputRing, interleaved.data(), bytes));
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
    return 1;
}

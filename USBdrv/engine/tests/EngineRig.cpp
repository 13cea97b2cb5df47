#include "USBdrv/engine/tests/EngineRig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kPageBytes = 4096;

} // namespace

CPageBlock::CPageBlock(size_t bytes) : m_data(nullptr)
{
    // The exact size, so that the sanitizers see a run past its end.
    if (posix_memalign(&m_data, kPageBytes, std::max<size_t>(bytes, 1)) != 0) {
        throw std::bad_alloc();
    }
    std::memset(m_data, 0, bytes);
}

CPageBlock::~CPageBlock()
{
    std::free(m_data);
}

CEngineRig::~CEngineRig()
{
    Stop();
}

NTSTATUS CEngineRig::Open(uint32_t rate, uint32_t latency, uint32_t bufferNumber)
{
    StoreSettings(rate, latency, bufferNumber);
    return Start();
}

CRingBuffer* CEngineRig::AttachRenderRing(uint32_t firstChannel, uint32_t channels,
                                          DrvClientKind kind)
{
    CRingBuffer* ring = AddRing(channels);
    for (uint32_t c = firstChannel; c < firstChannel + channels; ++c) {
        m_engine.SetClientRing(kind, DRVDIR_OUTPUT, c, ring);
    }
    return ring;
}

CRingBuffer* CEngineRig::AttachCaptureRing(uint32_t subdevice, uint32_t channels)
{
    CRingBuffer* ring = AddRing(channels);
    m_engine.SetClientRing(DrvClientKind::MME, DRVDIR_INPUT, 2 * subdevice, ring);
    return ring;
}

int32_t* CEngineRig::RegisterBuffer(DrvClientKind kind, uint32_t direction, uint32_t channel,
                                    uint32_t half, uint32_t samples, uint32_t stride)
{
    const size_t count = static_cast<size_t>(samples) * stride;
    int32_t* address = static_cast<int32_t*>(AddBlock(count * sizeof(int32_t)));
    std::fill(address, address + count, kUntouched);
    m_engine.SetClientBuffer(kind, direction, channel, half, address, stride);
    return address;
}

int32_t* CEngineRig::RegisterCaptureBuffer(uint32_t subdevice, uint32_t frames)
{
    int32_t* buffer = RegisterBuffer(DrvClientKind::MME, DRVDIR_INPUT, 2 * subdevice, 0, frames, 2);
    m_engine.SetClientBuffer(DrvClientKind::MME, DRVDIR_INPUT, 2 * subdevice + 1, 0, buffer + 1, 2);
    return buffer;
}

void CEngineRig::Enable(DrvClientKind kind, uint32_t direction, uint32_t mask)
{
    for (uint32_t c = 0; c < ENGINE_CHANNELS; ++c) {
        if ((mask & (1u << c)) != 0) {
            m_engine.EnableChannel(kind, direction, c, 1);
        }
    }
}

void CEngineRig::Cable(DrvClientKind fromPort, uint32_t fromJack, DrvClientKind toPort,
                       uint32_t toJack)
{
    ChangeSettings([&](DrvSetBlock& block) {
        PatchLink& source = block.links[LinkIndex(fromPort, fromJack)];
        source.connected = 1;
        source.targetPort = static_cast<int32_t>(KindIndex(toPort));
        source.targetJack = static_cast<int32_t>(toJack);
        ++block.links[LinkIndex(toPort, toJack)].linkCount;
    });
}

CRingBuffer* CEngineRig::RoutingRing(DrvClientKind port, uint32_t jack)
{
    return m_engine.m_routingRings[LinkIndex(port, jack)];
}

void CEngineRig::PassAsioPreRoll()
{
    for (uint32_t i = 0; i <= m_engine.m_preRollLimit; ++i) {
        m_engine.PushAsioOutput(0, 0);
    }
}

int32_t* CEngineRig::OutputHalves() const
{
    return m_engine.m_hwHalfBuffers[HardwareBufferIndex(ENGINE_STAGING_HALF, DRVDIR_OUTPUT, 0)]
        .address;
}

void* CEngineRig::AddBlock(size_t bytes)
{
    return m_blocks.emplace_back(bytes).Data();
}

CRingBuffer* CEngineRig::AddRing(uint32_t channels)
{
    CRingBuffer* ring = &m_rings.emplace_back();
    CRingBuffer::Init(ring, sizeof(int32_t), kClientRingElements,
                      AddBlock(kClientRingElements * sizeof(int32_t)), channels, sizeof(int32_t));
    return ring;
}

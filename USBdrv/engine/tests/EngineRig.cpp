#include "USBdrv/engine/tests/EngineRig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kPageBytes = 4096;

void NoNotify(CDrvDevice*) {}

uint32_t NoSignal(CDrvDevice*)
{
    return 1;
}

// The device object's call-outs, doing nothing; tests put recorders there.
const UsbCommonCallOuts g_quietCallOuts = {&NoNotify, &NoSignal, &NoNotify};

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
    if (m_routingRingsAllocated) {
        m_engine.FreeRoutingRings();
    }
}

NTSTATUS CEngineRig::Init(uint32_t latency, uint32_t sampleRate)
{
    KeInitializeSpinLock(&m_engine.m_outputLock);
    KeInitializeSpinLock(&m_engine.m_inputLock);

    m_status.latency = latency;
    m_status.sampleRate = sampleRate;
    m_engine.m_pDrvStatus = &m_status;
    m_engine.m_latency = latency;
    m_engine.m_pDrvDevice = &m_device;
    m_engine.m_callOuts = &g_quietCallOuts;
    // The routines ask only whether a stream object exists.
    m_engine.m_streamObjects = (1u << DRVDIR_OUTPUT) | (1u << DRVDIR_INPUT);
    m_engine.m_silence = static_cast<int32_t*>(AddBlock(ENGINE_SILENCE_BYTES));

    CRingBuffer::Init(&m_engine.m_asioRing, sizeof(int32_t), ENGINE_ASIO_RING_ELEMENTS,
                      AddBlock(ENGINE_ASIO_RING_ELEMENTS * sizeof(int32_t)),
                      ENGINE_ASIO_RING_CHANNELS, sizeof(int32_t));
    CRingBuffer::Init(&m_engine.m_inputRing, 1, ENGINE_INPUT_RING_BYTES,
                      AddBlock(ENGINE_INPUT_RING_BYTES), 1, sizeof(int32_t));

    // Only the hardware channels of the output halves have entries.
    constexpr uint32_t kHalfSamples = kOutputHalfFrames * DRV_HARDWARE_CHANNELS;
    m_outputHalves =
        static_cast<int32_t*>(AddBlock(ENGINE_HALVES * kHalfSamples * sizeof(int32_t)));
    for (uint32_t half = 0; half < ENGINE_HALVES; ++half) {
        for (uint32_t c = 0; c < DRV_HARDWARE_CHANNELS; ++c) {
            m_engine.m_hwHalfBuffers[HardwareBufferIndex(half, DRVDIR_OUTPUT, c)] =
                SampleRegion{m_outputHalves + half * kHalfSamples + c, DRV_HARDWARE_CHANNELS};
        }
    }

    const NTSTATUS status = m_engine.AllocRoutingRings();
    m_routingRingsAllocated = NT_SUCCESS(status);
    CUsbCommon::UpdateInputSources(&m_engine.m_settings);
    return status;
}

CRingBuffer* CEngineRig::AttachRenderRing(uint32_t firstChannel, uint32_t channels,
                                          DrvClientKind kind)
{
    CRingBuffer* ring = AddRing(channels);
    for (uint32_t c = firstChannel; c < firstChannel + channels; ++c) {
        m_engine.m_clientRings[ClientRingIndex(kind, DRVDIR_OUTPUT, c)] = ring;
    }
    return ring;
}

CRingBuffer* CEngineRig::AttachCaptureRing(uint32_t subdevice, uint32_t channels)
{
    CRingBuffer* ring = AddRing(channels);
    m_engine.m_clientRings[ClientRingIndex(DrvClientKind::MME, DRVDIR_INPUT, 2 * subdevice)] = ring;
    return ring;
}

int32_t* CEngineRig::RegisterBuffer(DrvClientKind kind, uint32_t direction, uint32_t channel,
                                    uint32_t half, uint32_t samples, uint32_t stride)
{
    const size_t count = static_cast<size_t>(samples) * stride;
    int32_t* address = static_cast<int32_t*>(AddBlock(count * sizeof(int32_t)));
    std::fill(address, address + count, kUntouched);
    m_engine.m_clientBuffers[ClientBufferIndex(kind, direction, channel, half)] =
        SampleRegion{address, stride};
    return address;
}

int32_t* CEngineRig::RegisterCaptureBuffer(uint32_t subdevice, uint32_t frames)
{
    int32_t* buffer = RegisterBuffer(DrvClientKind::MME, DRVDIR_INPUT, 2 * subdevice, 0, frames, 2);
    m_engine.m_clientBuffers[ClientBufferIndex(DrvClientKind::MME, DRVDIR_INPUT, 2 * subdevice + 1,
                                               0)] = SampleRegion{buffer + 1, 2};
    return buffer;
}

void CEngineRig::Enable(DrvClientKind kind, uint32_t direction, uint32_t mask)
{
    m_engine.m_enableMasks[EnableMaskIndex(kind, direction)] = mask;
}

PatchLink& CEngineRig::Link(DrvClientKind port, uint32_t jack)
{
    return m_engine.m_settings.links[LinkIndex(port, jack)];
}

void CEngineRig::Cable(DrvClientKind fromPort, uint32_t fromJack, DrvClientKind toPort,
                       uint32_t toJack)
{
    PatchLink& source = Link(fromPort, fromJack);
    source.connected = 1;
    source.targetPort = static_cast<int32_t>(KindIndex(toPort));
    source.targetJack = static_cast<int32_t>(toJack);
    ++Link(toPort, toJack).linkCount;
    CUsbCommon::UpdateInputSources(&m_engine.m_settings);
}

CRingBuffer* CEngineRig::RoutingRing(DrvClientKind port, uint32_t jack)
{
    return m_engine.m_routingRings[LinkIndex(port, jack)];
}

void CEngineRig::EndAsioPreRoll()
{
    m_engine.m_preRollLimit = 0;
    m_engine.m_preRollCounter = 1;
}

int32_t* CEngineRig::OutputHalves() const
{
    return m_outputHalves;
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

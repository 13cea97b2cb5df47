#include "pc_fixture.h"

#include <sim/expect_violation.h>

#include <gmock/gmock.h>

#include <atomic>

namespace pctest {
namespace {

using testing::ElementsAre;

class PortClassStreaming : public ProbeAdapterTest
{
protected:
    void SetUp() override
    {
        ProbeAdapterTest::SetUp();
        m_filter = sim::AudioFilter::Open(L"ProbeWave");
        ASSERT_NE(m_filter, nullptr);
    }
    void TearDown() override
    {
        for (sim::AudioPin* pin : m_pins) {
            pin->Close();
        }
        m_filter->Close();
        ProbeAdapterTest::TearDown();
    }
    sim::AudioPin* Open(ULONG pinId)
    {
        KSDATARANGE_AUDIO range = PcmRange(44100, 48000);
        sim::AudioPin* pin = nullptr;
        EXPECT_EQ(m_filter->OpenPinFor(pinId, {&range.DataRange}, &pin), STATUS_SUCCESS);
        if (pin) {
            m_pins.push_back(pin);
        }
        return pin;
    }

    sim::AudioFilter* m_filter = nullptr;
    std::vector<sim::AudioPin*> m_pins;
};

std::vector<KSSTATE> LoggedStates()
{
    return std::vector<KSSTATE>(g_probeLog.state, g_probeLog.state + g_probeLog.states);
}

TEST_F(PortClassStreaming, StatesAreSteppedOneAtATimeBothWays)
{
    sim::AudioPin* pin = Open(PROBE_PIN_RENDER);
    ASSERT_EQ(pin->Run(), STATUS_SUCCESS);
    EXPECT_THAT(LoggedStates(), ElementsAre(KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN));
    ASSERT_EQ(pin->Stop(), STATUS_SUCCESS);
    EXPECT_THAT(LoggedStates(), ElementsAre(KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN,
                                            KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP));
    EXPECT_EQ(pin->State(), KSSTATE_STOP);
}

// Set on the test's thread while it is inside Notify; Service reads its own
// thread's copy, so it sees true only when it runs inside Notify's stack.
thread_local bool t_insideNotify = false;
std::atomic<bool> g_serviceRanInsideNotify{false};

TEST_F(PortClassStreaming, NotifyRunsTheServiceLaterFromADpc)
{
    sim::AudioPin* pin = Open(PROBE_PIN_RENDER);
    ASSERT_EQ(pin->Run(), STATUS_SUCCESS);
    const LONG before = g_probeLog.streamServices;
    g_serviceRanInsideNotify = false;
    g_probeLog.onService = [] { g_serviceRanInsideNotify = t_insideNotify; };
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    t_insideNotify = true;
    g_probeLog.port->Notify(g_probeLog.serviceGroup);
    t_insideNotify = false;
    KeLowerIrql(old); // the queued DPC has run once this returns
    g_probeLog.onService = NULL;
    EXPECT_FALSE(g_serviceRanInsideNotify);
    EXPECT_EQ(g_probeLog.streamServices, before + 1);
    EXPECT_EQ(g_probeLog.serviceIrql, DISPATCH_LEVEL);
}

TEST_F(PortClassStreaming, IntersectionAsksTheMiniportOncePerMatchingRangeInOrder)
{
    KSDATARANGE_AUDIO tooLow = PcmRange(8000, 11025);
    KSDATARANGE_AUDIO wide = PcmRange(44100, 96000);
    std::vector<uint8_t> format;
    ASSERT_EQ(m_filter->Intersect(PROBE_PIN_RENDER, {&tooLow.DataRange, &wide.DataRange}, &format),
              STATUS_SUCCESS);
    // The size query and the request each walk the ranges.
    ASSERT_EQ(g_probeLog.intersections, 6u);
    const PROBE_INTERSECTION* call = g_probeLog.intersection;
    for (int pass = 0; pass < 2; pass++, call += 3) {
        EXPECT_EQ(call[0].clientMaxFrequency, 11025u);
        EXPECT_EQ(call[0].ownRangeIndex, 0u);
        EXPECT_EQ(call[1].clientMaxFrequency, 11025u);
        EXPECT_EQ(call[1].ownRangeIndex, 1u);
        EXPECT_EQ(call[2].clientMaxFrequency, 96000u);
        EXPECT_EQ(call[2].ownRangeIndex, 0u);
    }
    ASSERT_EQ(format.size(), sizeof(KSDATAFORMAT_WAVEFORMATEX));
    EXPECT_EQ(
        reinterpret_cast<KSDATAFORMAT_WAVEFORMATEX*>(format.data())->WaveFormatEx.nSamplesPerSec,
        48000u);

    EXPECT_EQ(m_filter->Intersect(PROBE_PIN_RENDER, {&tooLow.DataRange}, &format), STATUS_NO_MATCH);
}

TEST_F(PortClassStreaming, NotImplementedFallsBackToTheDefaultIntersection)
{
    KSDATARANGE_AUDIO wide = PcmRange(44100, 96000);
    std::vector<uint8_t> format;
    ASSERT_EQ(m_filter->Intersect(PROBE_PIN_CAPTURE, {&wide.DataRange}, &format), STATUS_SUCCESS);
    EXPECT_EQ(g_probeLog.intersections, 2u); // once for the size, once for the format
    ASSERT_EQ(format.size(), sizeof(KSDATAFORMAT_WAVEFORMATEX));
    const auto* result = reinterpret_cast<KSDATAFORMAT_WAVEFORMATEX*>(format.data());
    EXPECT_EQ(result->DataFormat.FormatSize, sizeof(KSDATAFORMAT_WAVEFORMATEX));
    EXPECT_EQ(result->WaveFormatEx.nChannels, 2u);
    EXPECT_EQ(result->WaveFormatEx.wBitsPerSample, 16u);
    EXPECT_EQ(result->WaveFormatEx.nSamplesPerSec, 48000u); // the smaller maximum
    EXPECT_EQ(result->WaveFormatEx.nBlockAlign, 4u);
}

TEST_F(PortClassStreaming, PinInstanceLimitsPerFilterAndGlobal)
{
    Open(PROBE_PIN_RENDER);
    KSDATARANGE_AUDIO range = PcmRange(48000, 48000);
    std::vector<uint8_t> format;
    ASSERT_EQ(m_filter->Intersect(PROBE_PIN_RENDER, {&range.DataRange}, &format), STATUS_SUCCESS);
    const auto* ks = reinterpret_cast<const KSDATAFORMAT*>(format.data());
    sim::AudioPin* refused = nullptr;
    EXPECT_EQ(m_filter->OpenPin(PROBE_PIN_RENDER, ks, &refused), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(m_filter->OpenPin(PROBE_PIN_RENDER_BRIDGE, ks, &refused),
              STATUS_INVALID_DEVICE_REQUEST);

    sim::AudioFilter* second = sim::AudioFilter::Open(L"ProbeWave");
    sim::AudioFilter* third = sim::AudioFilter::Open(L"ProbeWave");
    sim::AudioPin* other = nullptr;
    EXPECT_EQ(second->OpenPin(PROBE_PIN_RENDER, ks, &other), STATUS_SUCCESS);
    EXPECT_EQ(third->OpenPin(PROBE_PIN_RENDER, ks, &refused), STATUS_INSUFFICIENT_RESOURCES);
    KSPIN_CINSTANCES global{};
    ASSERT_EQ(third
                  ->PinFactoryProperty(PROBE_PIN_RENDER, KSPROPERTY_PIN_GLOBALCINSTANCES, &global,
                                       sizeof global)
                  .status,
              STATUS_SUCCESS);
    EXPECT_EQ(global.PossibleCount, 2u);
    EXPECT_EQ(global.CurrentCount, 2u);
    other->Close();
    second->Close();
    third->Close();
}

TEST_F(PortClassStreaming, PropertiesGetSetAndBasicSupport)
{
    KSCOMPONENTID id{};
    EXPECT_EQ(m_filter
                  ->FilterProperty(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
                                   KSPROPERTY_TYPE_GET, &id, sizeof id)
                  .status,
              STATUS_SUCCESS);
    EXPECT_EQ(id.Revision, 2u);
    // The item has no basic-support handler: the port answers its access.
    ULONG access = 0;
    sim::PropertyAnswer basic =
        m_filter->FilterProperty(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
                                 KSPROPERTY_TYPE_BASICSUPPORT, &access, sizeof access);
    EXPECT_EQ(basic.status, STATUS_SUCCESS);
    EXPECT_EQ(access, static_cast<ULONG>(KSPROPERTY_TYPE_GET));
    EXPECT_EQ(m_filter
                  ->FilterProperty(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
                                   KSPROPERTY_TYPE_SET, &id, sizeof id)
                  .status,
              STATUS_INVALID_DEVICE_REQUEST);

    KSAUDIO_CHANNEL_CONFIG config{KSAUDIO_SPEAKER_QUAD};
    EXPECT_EQ(m_filter
                  ->NodeProperty(PROBE_NODE_DAC, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                 KSPROPERTY_TYPE_SET, &config, sizeof config)
                  .status,
              STATUS_SUCCESS);
    config.ActiveSpeakerPositions = 0;
    EXPECT_EQ(m_filter
                  ->NodeProperty(PROBE_NODE_DAC, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                 KSPROPERTY_TYPE_GET, &config, sizeof config)
                  .status,
              STATUS_SUCCESS);
    EXPECT_EQ(config.ActiveSpeakerPositions, KSAUDIO_SPEAKER_QUAD);
    config.ActiveSpeakerPositions = 0x7;
    EXPECT_EQ(m_filter
                  ->NodeProperty(PROBE_NODE_DAC, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                 KSPROPERTY_TYPE_SET, &config, sizeof config)
                  .status,
              STATUS_INVALID_PARAMETER);
    sim::PropertyAnswer size =
        m_filter->NodeProperty(PROBE_NODE_DAC, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                               KSPROPERTY_TYPE_BASICSUPPORT, nullptr, 0);
    EXPECT_EQ(size.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size.bytes, sizeof(ULONG));
    EXPECT_EQ(m_filter
                  ->FilterProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET,
                                   &access, sizeof access)
                  .status,
              STATUS_NOT_FOUND);

    sim::AudioPin* pin = Open(PROBE_PIN_RENDER);
    EXPECT_EQ(pin->Framing().FrameSize, 4u * 256);
    KSPROPERTY state{};
    state.Set = KSPROPSETID_Connection;
    state.Id = KSPROPERTY_CONNECTION_STATE;
    state.Flags = KSPROPERTY_TYPE_SET;
    KSSTATE pause = KSSTATE_PAUSE;
    EXPECT_EQ(pin->Property(&state, sizeof state, &pause, sizeof pause).status, STATUS_SUCCESS);
    EXPECT_EQ(pin->State(), KSSTATE_PAUSE);
}

class PortClassMappings : public PortClassStreaming
{
protected:
    void SetUp() override
    {
        PortClassStreaming::SetUp();
        g_probeLog.consumeInService = FALSE; // the test takes the mappings itself
        m_pin = Open(PROBE_PIN_RENDER);
        ASSERT_EQ(m_pin->Run(), STATUS_SUCCESS);
    }
    NTSTATUS Get(ULONG_PTR tag, PVOID* address = nullptr, ULONG* bytes = nullptr,
                 ULONG* flags = nullptr)
    {
        PHYSICAL_ADDRESS physical;
        PVOID va;
        ULONG count;
        ULONG last;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        NTSTATUS status = m_pin->PortStream()->GetMapping(reinterpret_cast<PVOID>(tag), &physical,
                                                          &va, &count, &last);
        KeLowerIrql(old);
        if (address) {
            *address = va;
        }
        if (bytes) {
            *bytes = count;
        }
        if (flags) {
            *flags = last;
        }
        return status;
    }
    void Release(ULONG_PTR tag)
    {
        m_pin->PortStream()->ReleaseMapping(reinterpret_cast<PVOID>(tag));
    }

    sim::AudioPin* m_pin = nullptr;
};

TEST_F(PortClassMappings, MappingsComeInOrderAndABufferCompletesWhenAllAreReleased)
{
    std::vector<uint8_t> sound(3 * PAGE_SIZE + 100, 0x5a);
    const uint32_t id = m_pin->Render(sound.data(), static_cast<ULONG>(sound.size()));
    EXPECT_EQ(m_pin->MappingsWaiting(), 4u);
    PVOID previous = nullptr;
    for (ULONG_PTR tag = 1; tag <= 4; tag++) {
        PVOID address;
        ULONG bytes;
        ULONG flags;
        ASSERT_EQ(Get(tag, &address, &bytes, &flags), STATUS_SUCCESS);
        EXPECT_EQ(bytes, tag < 4 ? PAGE_SIZE : 100u);
        EXPECT_EQ(flags != 0, tag == 4);
        if (previous) {
            EXPECT_EQ(static_cast<uint8_t*>(address), static_cast<uint8_t*>(previous) + PAGE_SIZE);
        }
        previous = address;
    }
    EXPECT_EQ(Get(5), STATUS_NOT_FOUND);
    for (ULONG_PTR tag : {2, 4, 1}) {
        Release(tag);
    }
    EXPECT_TRUE(m_pin->TakeCompleted().empty());
    Release(3);
    const auto done = m_pin->TakeCompleted();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].id, id);
    EXPECT_FALSE(done[0].cancelled);
}

TEST_F(PortClassMappings, AtMostTheLimitIsHeldAndARefusalIsAnsweredByMappingAvailable)
{
    const ULONG pages = 70;
    std::vector<uint8_t> sound(pages * PAGE_SIZE);
    m_pin->Render(sound.data(), static_cast<ULONG>(sound.size()));
    ULONG_PTR tag = 1;
    while (Get(tag) == STATUS_SUCCESS) {
        tag++;
    }
    EXPECT_EQ(tag - 1, 64u);
    EXPECT_EQ(m_pin->MappingsWaiting(), pages - 64);
    const LONG offered = g_probeLog.mappingAvailableCalls;
    Release(1);
    EXPECT_EQ(g_probeLog.mappingAvailableCalls, offered + 1);
    EXPECT_EQ(Get(tag), STATUS_SUCCESS);
}

TEST_F(PortClassMappings, StopRevokesHeldMappingsAndCancelsTheBuffers)
{
    std::vector<uint8_t> sound(2 * PAGE_SIZE);
    m_pin->Render(sound.data(), static_cast<ULONG>(sound.size()));
    ASSERT_EQ(Get(7), STATUS_SUCCESS);
    ASSERT_EQ(m_pin->Pause(), STATUS_SUCCESS);
    EXPECT_EQ(g_probeLog.revokeCalls, 0u); // pausing keeps the client's buffers
    ASSERT_EQ(m_pin->Stop(), STATUS_SUCCESS);
    EXPECT_EQ(g_probeLog.revokeCalls, 1u);
    EXPECT_EQ(m_pin->MappingsHeld(), 0u);
    EXPECT_EQ(m_pin->MappingsWaiting(), 0u);
    const auto done = m_pin->TakeCompleted();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].cancelled);
    EXPECT_EQ(m_pin->Render(sound.data(), 16), 0u); // a stopped pin takes no buffer
}

TEST_F(PortClassMappings, ReleasingAnUnknownTagStopsTheMachine)
{
    EXPECT_VIOLATION(Release(99), sim::Rule::MappingTagUnknown);
}

TEST_F(PortClassMappings, ATagHeldTwiceStopsTheMachine)
{
    std::vector<uint8_t> sound(2 * PAGE_SIZE);
    m_pin->Render(sound.data(), static_cast<ULONG>(sound.size()));
    ASSERT_EQ(Get(1), STATUS_SUCCESS);
    EXPECT_VIOLATION(Get(1), sim::Rule::MappingTagInUse);
}

} // namespace
} // namespace pctest

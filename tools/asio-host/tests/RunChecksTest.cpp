// The checks of a host's run against runs made up to have one fault each:
// every fault the benchmark and the session count is seen, and a run
// without one counts none.

#include "tools/asio-host/LoopbackSignal.h"
#include "tools/asio-host/SwitchTiming.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

enum class SwitchFault
{
    None,
    PeriodDropped, // a period the host never gets
    ExtraSwitch,   // a period the host gets twice
    HalfRepeated,
    PositionWrong,
    Late5Ms,
};

struct TimingCase
{
    const char* name;
    SwitchFault fault;
    uint64_t missed;
    uint64_t doubled;
    uint64_t halfRepeats;
    uint64_t positionErrors;
    double leastLatenessMs;
    double mostLatenessMs;
};
Q57_PRINT_CASE_AS_NAME(TimingCase)

constexpr uint32_t kFrames = 32;
constexpr uint64_t kFaultAt = 300;

// One second at 48 kHz, the device sending 48 frames a millisecond and
// every period it completes switched at once, but for the fault.
CSwitchTiming Simulate(SwitchFault fault)
{
    CSwitchTiming timing(kFrames, 48000);
    uint64_t device = 0;
    uint64_t periods = 0;
    uint64_t index = 0;
    int32_t half = 1;
    for (int64_t ms = 0; ms < 1000; ++ms) {
        device += 48;
        while ((periods + 1) * kFrames <= device) {
            ++periods;
            const bool at = periods == kFaultAt;
            if (at && fault == SwitchFault::PeriodDropped) {
                continue;
            }
            for (int n = at && fault == SwitchFault::ExtraSwitch ? 2 : 1; n > 0; --n) {
                half = at && fault == SwitchFault::HalfRepeated ? half : 1 - half;
                const uint64_t position =
                    (index + 1) * kFrames + (at && fault == SwitchFault::PositionWrong ? 1 : 0);
                const int64_t ns =
                    ms * 1000000 + (at && fault == SwitchFault::Late5Ms ? 5000000 : 0);
                timing.OnSwitch(index++, half, position, ns, device);
            }
        }
    }
    return timing;
}

class SwitchTimingTest : public ::testing::TestWithParam<TimingCase>
{
};

TEST_P(SwitchTimingTest, CountsTheFaultOnce)
{
    const TimingCase& c = GetParam();
    const CSwitchTiming timing = Simulate(c.fault);
    EXPECT_EQ(c.missed, timing.Missed());
    EXPECT_EQ(c.doubled, timing.Doubled());
    EXPECT_EQ(c.halfRepeats, timing.HalfRepeats());
    EXPECT_EQ(c.positionErrors, timing.PositionErrors());
    EXPECT_GE(timing.WorstLatenessMs(), c.leastLatenessMs);
    EXPECT_LE(timing.WorstLatenessMs(), c.mostLatenessMs);
}

// The 1-ms packets alone put switches up to a millisecond apart from an
// even schedule.
INSTANTIATE_TEST_SUITE_P(
    Faults, SwitchTimingTest,
    ::testing::Values(TimingCase{"None", SwitchFault::None, 0, 0, 0, 0, 0.0, 1.0},
                      TimingCase{"PeriodDropped", SwitchFault::PeriodDropped, 1, 0, 0, 0, 0.0, 1.7},
                      TimingCase{"ExtraSwitch", SwitchFault::ExtraSwitch, 0, 1, 0, 0, 0.0, 1.7},
                      TimingCase{"HalfRepeated", SwitchFault::HalfRepeated, 0, 0, 1, 0, 0.0, 1.0},
                      TimingCase{"PositionWrong", SwitchFault::PositionWrong, 0, 0, 0, 1, 0.0, 1.0},
                      TimingCase{"Late5Ms", SwitchFault::Late5Ms, 0, 0, 0, 0, 5.0, 6.0}),
    sim::CaseName());

enum class LoopFault
{
    None,
    OneFrameLonger, // the loop is a frame longer than reported
    SlipsAtFrame1000,
    OneSampleWrong,
};

struct LoopCase
{
    const char* name;
    LoopFault fault;
    int64_t impulseDelay;
    bool allWrong;
    uint64_t stretches;
};
Q57_PRINT_CASE_AS_NAME(LoopCase)

constexpr uint64_t kRoundTrip = 600;
constexpr uint64_t kImpulseAt = 100;

class LoopbackSignalTest : public ::testing::TestWithParam<LoopCase>
{
};

// The host writes each half; a made-up loop gives it back in the next
// switch's input, `kRoundTrip` frames late but for the fault.
TEST_P(LoopbackSignalTest, SeesWhatTheLoopDid)
{
    const LoopCase& c = GetParam();
    CLoopbackSignal signal(kImpulseAt, kRoundTrip);
    std::vector<int32_t> sentCounted;
    std::vector<int32_t> sentImpulse;
    std::vector<int32_t> counted(kFrames);
    std::vector<int32_t> impulse(kFrames);
    for (uint64_t position = 0; position < 4000; position += kFrames) {
        for (uint32_t f = 0; f < kFrames; ++f) {
            const uint64_t frame = position + f;
            uint64_t delay = kRoundTrip;
            delay += c.fault == LoopFault::OneFrameLonger ? 1 : 0;
            delay += c.fault == LoopFault::SlipsAtFrame1000 && frame >= 1000 ? 1 : 0;
            const bool back = frame >= delay && frame - delay < sentCounted.size();
            counted[f] = back ? sentCounted[frame - delay] : 0;
            impulse[f] = back ? sentImpulse[frame - delay] : 0;
            counted[f] += c.fault == LoopFault::OneSampleWrong && frame == 2000 ? 1 : 0;
        }
        signal.Check(counted.data(), impulse.data(), position, kFrames);
        sentCounted.resize(position + kFrames);
        sentImpulse.resize(position + kFrames);
        signal.Write(&sentCounted[position], &sentImpulse[position], position, kFrames);
    }
    EXPECT_EQ(c.impulseDelay, signal.ImpulseDelay());
    EXPECT_EQ(4000 - kRoundTrip, signal.Compared());
    EXPECT_EQ(c.stretches, signal.WrongStretches());
    if (c.allWrong) {
        EXPECT_EQ(signal.Compared(), signal.Wrong());
    } else {
        EXPECT_EQ(c.stretches == 0                       ? 0u
                  : c.fault == LoopFault::OneSampleWrong ? 1u
                                                         : 3000u,
                  signal.Wrong());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoopbackSignalTest,
    ::testing::Values(LoopCase{"None", LoopFault::None, 600, false, 0},
                      LoopCase{"OneFrameLonger", LoopFault::OneFrameLonger, 601, true, 1},
                      LoopCase{"SlipsAtFrame1000", LoopFault::SlipsAtFrame1000, 600, false, 1},
                      LoopCase{"OneSampleWrong", LoopFault::OneSampleWrong, 600, false, 1}),
    sim::CaseName());

} // namespace

// winmm's timer calls: the time on the machine's clock, and timer
// resolution requests balanced per process.
#include <windows.h>

#include <sim/clock.h>
#include <sim/machine.h>
#include <sim/multimedia_timer.h>
#include <sim/processes.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class MultimediaTimer : public testing::Test
{
protected:
    void TearDown() override { sim::ExitProcess(m_host); }

    sim::Process m_host = sim::CreateProcess("asio host");
};

TEST_F(MultimediaTimer, TimeIsTheMachinesClockInMillisecondsWrapping)
{
    EXPECT_EQ(timeGetTime(), 0u);
    sim::Advance(std::chrono::microseconds(1234999));
    EXPECT_EQ(timeGetTime(), 1234u);
    sim::Advance(std::chrono::milliseconds((1ll << 32) - 1234 + 5));
    EXPECT_EQ(timeGetTime(), 5u);
}

TEST_F(MultimediaTimer, PeriodsEndOnlyAsTheyWereBegun)
{
    sim::RunInProcess(m_host, [] {
        EXPECT_EQ(timeBeginPeriod(0), static_cast<MMRESULT>(TIMERR_NOCANDO));
        EXPECT_EQ(timeBeginPeriod(1000001), static_cast<MMRESULT>(TIMERR_NOCANDO));
        EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOCANDO));
        EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
        EXPECT_EQ(timeBeginPeriod(5), static_cast<MMRESULT>(TIMERR_NOERROR));
        EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    });
    EXPECT_EQ(sim::TimerPeriods(m_host), (std::vector<unsigned>{1, 5, 1}));
    sim::Process panel = sim::CreateProcess("panel");
    sim::RunInProcess(panel,
                      [] { EXPECT_EQ(timeEndPeriod(5), static_cast<MMRESULT>(TIMERR_NOCANDO)); });
    sim::ExitProcess(panel);
    sim::RunInProcess(m_host, [] {
        EXPECT_EQ(timeEndPeriod(5), static_cast<MMRESULT>(TIMERR_NOERROR));
        EXPECT_EQ(timeEndPeriod(5), static_cast<MMRESULT>(TIMERR_NOCANDO));
        EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    });
    EXPECT_EQ(sim::TimerPeriods(m_host), (std::vector<unsigned>{1}));

    bool reported = false;
    for (const std::string& problem : sim::MachineProblems()) {
        reported = reported || problem.find("timeBeginPeriod(1) of process asio host has no "
                                            "timeEndPeriod") != std::string::npos;
    }
    EXPECT_TRUE(reported);
    sim::RunInProcess(m_host, [] { timeEndPeriod(1); });
    EXPECT_TRUE(sim::TimerPeriods(m_host).empty());
}

} // namespace

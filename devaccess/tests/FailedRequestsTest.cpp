// Wrappers whose request fails give back what the record held as sent, and
// wrappers with no interface to send to fail without a request.
#include "devaccess/tests/DrvControlFixture.h"

#include "case_name.h"

namespace devtest {
namespace {

struct FailedCase
{
    const char* name;
    uint32_t (*call)(CDrvControl& control);
    uint32_t result;
};
Q57_PRINT_CASE_AS_NAME(FailedCase)

const FailedCase kFailedCases[] = {
    {"is_asio_busy_says_not_busy", [](CDrvControl& c) { return c.IsAsioBusy(); }, 0},
    {"get_latency_gives_zero", [](CDrvControl& c) { return c.GetLatency(); }, 0},
    {"start_asio_channels_gives_the_sent_on_off",
     [](CDrvControl& c) { return c.StartAsioChannels(0x1, 0x1, 1); }, 1},
    {"enable_asio_channels_gives_the_sent_on_off",
     [](CDrvControl& c) { return c.EnableAsioChannels(0x11, 1); }, 1},
    {"active_client_none", [](CDrvControl& c) { return c.GetActiveClient(); }, 0},
    {"buffer_number_falls_back_to_the_maximum", [](CDrvControl& c) { return c.GetBufferNumber(); },
     DRV_BUFFER_NUMBER_MAX},
    {"identify_false", [](CDrvControl& c) -> uint32_t { return c.Identify(1, 0); }, 0},
    {"set_latency_false", [](CDrvControl& c) -> uint32_t { return c.SetLatency(256, 1); }, 0},
    {"read_settings_false",
     [](CDrvControl& c) -> uint32_t {
         DrvSetBlock block = {};
         return c.ReadSettings(&block);
     },
     0},
    {"driver_version_false",
     [](CDrvControl& c) -> uint32_t {
         DrvVersionInfo info = {};
         return c.GetDriverVersion(&info);
     },
     0},
};

// The interface was held when the device went away: requests on the handle
// reach the driver and fail there.
class AfterSurpriseRemoval : public DrvControlFixture,
                             public testing::WithParamInterface<FailedCase>
{
};

TEST_P(AfterSurpriseRemoval, WrapperGivesWhatTheRecordHeld)
{
    UnplugRealDevice();
    const size_t before = NewRequests().size();
    EXPECT_EQ(Run([&] { return GetParam().call(m_control); }), GetParam().result);
    EXPECT_GT(NewRequests().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, AfterSurpriseRemoval, testing::ValuesIn(kFailedCases),
                         sim::CaseName());

// No interface to send to: before the first Select, after CloseAll, with a
// selection below device 0 and on an object that never found one.
enum class NoTarget
{
    BeforeSelect,
    AfterCloseAll,
    NegativeDevice,
    NeverOpened,
};

struct NoTargetCase
{
    const char* name;
    NoTarget situation;
};
Q57_PRINT_CASE_AS_NAME(NoTargetCase)

class WithoutTarget : public DrvControlFixture, public testing::WithParamInterface<NoTargetCase>
{
protected:
    CDrvControl& Target()
    {
        switch (GetParam().situation) {
        case NoTarget::BeforeSelect: Run([&] { m_fresh.Open(); }); return m_fresh;
        case NoTarget::AfterCloseAll: Run([&] { m_control.CloseAll(); }); return m_control;
        case NoTarget::NegativeDevice: Run([&] { m_control.Select(-1); }); return m_control;
        case NoTarget::NeverOpened: Run([&] { m_fresh.Select(0); }); return m_fresh;
        }
        return m_control;
    }

    void TearDown() override
    {
        Run([&] { m_fresh.CloseAll(); });
        DrvControlFixture::TearDown();
    }

    CDrvControl m_fresh;
};

TEST_P(WithoutTarget, EveryWrapperFailsWithoutARequest)
{
    CDrvControl& control = Target();
    const size_t before = NewRequests().size();
    for (const FailedCase& c : kFailedCases) {
        Run([&] {
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(c.call(control), c.result) << c.name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.name;
        });
    }
    Run([&] {
        uint64_t token = 7;
        uint64_t address = 8;
        control.MapAsioStatus(1, &token, &address);
        control.MapStatus(1, &token, &address);
        EXPECT_EQ(token, 7u);
        EXPECT_EQ(address, 8u);
        uint8_t data[64] = {};
        EXPECT_FALSE(control.SendData(sizeof(data), data));
        EXPECT_FALSE(control.SendData(0, nullptr)); // no target comes first
        EXPECT_FALSE(control.SendBlock(sizeof(data), data, 0));
        EXPECT_FALSE(control.RegisterEvent(nullptr, DRVCMD_PANEL_SET_UNMAP_EVENT));
    });
    EXPECT_EQ(NewRequests().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, WithoutTarget,
                         testing::Values(NoTargetCase{"before_select", NoTarget::BeforeSelect},
                                         NoTargetCase{"after_close_all", NoTarget::AfterCloseAll},
                                         NoTargetCase{"negative_device", NoTarget::NegativeDevice},
                                         NoTargetCase{"never_opened", NoTarget::NeverOpened}),
                         sim::CaseName());

TEST_F(DrvControlFixture, MappingsAfterAFailedRequestFollowTheirOwnRules)
{
    UnplugRealDevice();
    uint64_t token = 0x70;
    uint64_t address = 0x80;
    // The ASIO form copies the record back, which still holds what was sent.
    Run([&] { m_control.MapAsioStatus(1, &token, &address); });
    EXPECT_EQ(token, 0x70u);
    EXPECT_EQ(address, 0x80u);
    // The panel's form touches nothing.
    Run([&] { m_control.MapStatus(1, &token, &address); });
    EXPECT_EQ(token, 0x70u);
    EXPECT_EQ(address, 0x80u);
}

TEST_F(DrvControlFixture, AHandleWhoseDeviceWentAwayHoldsOffTheRemovalUntilClosed)
{
    UnplugRealDevice();
    EXPECT_EQ(RealDeviceHandles(), 1);
    Run([&] { m_control.CloseAll(); });
    EXPECT_EQ(RealDeviceHandles(), 0);
}

} // namespace
} // namespace devtest

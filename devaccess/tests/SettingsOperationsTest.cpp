// The operations that go through the driver's settings block, the version
// texts, and the small operations the library carries.
#include "devaccess/tests/DrvControlFixture.h"

#include "case_name.h"

namespace devtest {
namespace {

struct BufferNumberCase
{
    const char* name;
    uint32_t stored;
    uint32_t read;
};
Q57_PRINT_CASE_AS_NAME(BufferNumberCase)

class BufferNumber : public DrvControlFixture, public testing::WithParamInterface<BufferNumberCase>
{
};

TEST_P(BufferNumber, IsTheDriversWhenInRangeElseTheMaximum)
{
    StoreBufferNumber(GetParam().stored);
    EXPECT_EQ(Run([&] { return m_control.GetBufferNumber(); }), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferNumber,
    testing::Values(BufferNumberCase{"four", 4, 4}, BufferNumberCase{"lowest", 2, 2},
                    BufferNumberCase{"highest", 10, 10},
                    BufferNumberCase{"one_below", 1, DRV_BUFFER_NUMBER_MAX},
                    BufferNumberCase{"eleven_above", 11, DRV_BUFFER_NUMBER_MAX}),
    sim::CaseName());

TEST_F(DrvControlFixture, BufferNumberOfAFailedReadIsTheMaximum)
{
    UnplugRealDevice();
    EXPECT_EQ(Run([&] { return m_control.GetBufferNumber(); }), DRV_BUFFER_NUMBER_MAX);
}

TEST_F(DrvControlFixture, RateAndBufferNumberChangeThroughTheBlock)
{
    uint32_t current = Run([&] { return m_control.GetSampleRate(); });
    EXPECT_EQ(current, DRV_SAMPLE_RATE_DEFAULT);
    Run([&] { m_control.ChangeSampleRate(96000, &current); });
    EXPECT_EQ(current, 96000u);
    EXPECT_EQ(SampleRate(), 96000u);
    // The same rate sends nothing.
    const size_t before = NewRequests().size();
    Run([&] { m_control.ChangeSampleRate(96000, &current); });
    EXPECT_EQ(NewRequests().size(), before);

    EXPECT_EQ(Run([&] { return m_control.SetBufferNumber(6); }), 1u);
    EXPECT_EQ(devtest::BufferNumber(), 6u);
    EXPECT_EQ(Run([&] { return m_control.SetBufferNumber(11); }), 0u);
    EXPECT_EQ(Run([&] { return m_control.SetBufferNumber(1); }), 0u);
    EXPECT_EQ(devtest::BufferNumber(), 6u);
}

TEST_F(DrvControlFixture, ABlockThatCouldNotBeReadIsNeverWrittenBack)
{
    UnplugRealDevice();
    uint32_t current = 44100;
    Run([&] { m_control.ChangeSampleRate(48000, &current); });
    EXPECT_EQ(current, 44100u);
    EXPECT_EQ(Run([&] { return m_control.SetBufferNumber(6); }), 0u);
    const std::vector<DrvCommand> sent = NewRequests();
    ASSERT_EQ(sent.size(), 2u);
    for (const DrvCommand& record : sent) {
        EXPECT_EQ(record.command, DRVCMD_PANEL_GET_SETTINGS);
    }
}

TEST_F(DrvControlFixture, FirmwareVersionAndRevisionComeFromTheBlock)
{
    DrvVersionInfo info = {};
    EXPECT_TRUE(Run([&] { return m_control.GetFirmwareVersion(&info); }));
    DrvSetBlock engine = {};
    EngineSettings(&engine);
    EXPECT_EQ(info.major, engine.firmwareMajor);
    EXPECT_EQ(info.minor, engine.firmwareMinor);
    EXPECT_EQ(info.build, 9);
    EXPECT_EQ(info.stage, DRVVER_STAGE_RELEASE);

    DrvSetBlock block = {};
    DrvVersionInfo revision = {};
    EXPECT_TRUE(Run([&] { return m_control.GetRevision(&block, &revision); }));
    EXPECT_EQ(revision.revisionLetter, static_cast<char>(block.revisionLetter));
    EXPECT_EQ(revision.major, block.firmwareMajor);
    EXPECT_EQ(revision.minor, block.firmwareMinor);
}

TEST_F(DrvControlFixture, FirmwareVersionOfAFailedReadKeepsItsDefaults)
{
    UnplugRealDevice();
    DrvVersionInfo info = {};
    EXPECT_FALSE(Run([&] { return m_control.GetFirmwareVersion(&info); }));
    EXPECT_STREQ(info.versionText, "0.0");
    EXPECT_STREQ(info.firmwareText, "0.0  (0)");
}

TEST_F(DrvControlFixture, CarriedOperationsDoWhatTheyAlwaysDid)
{
    Run([&] {
        EXPECT_EQ(m_control.SelectedDevice(), 0);
        EXPECT_EQ(m_control.QueryLatency(), DRV_LATENCY_DEFAULT);
        uint32_t byte = 9;
        uint32_t rate = 0;
        EXPECT_TRUE(m_control.QueryByte(&byte, &rate));
        EXPECT_EQ(byte, 0u);
        EXPECT_EQ(rate, 44100u);
        EXPECT_TRUE(m_control.IsPresent());
        EXPECT_EQ(m_control.ReservedValue(), 0u);
        EXPECT_FALSE(m_control.ReservedCheck());
        EXPECT_EQ(m_control.SetByteBOnly(5), 0u);
        const char data[] = "x";
        EXPECT_TRUE(CDrvControl::SendDataTo(&m_control, sizeof(data), data));
        EXPECT_FALSE(CDrvControl::SendDataTo(nullptr, sizeof(data), data));
        m_control.ReleaseDevices();
        EXPECT_EQ(m_control.SelectedDevice(), -1);
    });
    EXPECT_EQ(RealDeviceHandles(), 0);
}

struct VersionTextCase
{
    const char* name;
    DrvVersionInfo info;
    const char* versionText;
    const char* firmwareText;
};
Q57_PRINT_CASE_AS_NAME(VersionTextCase)

class VersionTexts : public testing::TestWithParam<VersionTextCase>
{
};

TEST_P(VersionTexts, NameTheStageOnlyBeforeARelease)
{
    DrvVersionInfo info = GetParam().info;
    FormatDrvVersionTexts(&info);
    EXPECT_STREQ(info.versionText, GetParam().versionText);
    EXPECT_STREQ(info.firmwareText, GetParam().firmwareText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTexts,
    testing::Values(
        VersionTextCase{"release", {1, 3, DRVVER_STAGE_RELEASE, 1, '0', {}, {}}, "1.3", "1.3  (0)"},
        VersionTextCase{"alpha", {2, 5, DRVVER_STAGE_ALPHA, 7, 'A', {}, {}}, "2.05a7", "2.5  (A)"},
        VersionTextCase{"beta", {1, 12, DRVVER_STAGE_BETA, 2, 'B', {}, {}}, "1.12b2", "1.12  (B)"},
        VersionTextCase{
            "release_candidate", {3, 0, DRVVER_STAGE_RC, 4, 'C', {}, {}}, "3.00rc4", "3.0  (C)"},
        VersionTextCase{"any_other_stage",
                        {1, 1, DRVVER_STAGE_DEVELOPMENT, 9, 'D', {}, {}},
                        "1.01d9",
                        "1.1  (D)"}),
    sim::CaseName());

} // namespace
} // namespace devtest

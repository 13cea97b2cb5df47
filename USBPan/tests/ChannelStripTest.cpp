// The channel strips: their controls where the panel's background expects
// them, and the messages a refresh sends for what differs.
#include "USBPan/ChannelStrip.h"

#include "USBPan/PanelIds.h"
#include "USBPan/tests/PanelWindowFixture.h"
#include "controls/ControlKit.h"
#include "platform/testmain/case_name.h"

#include <memory>

namespace {

struct LevelTextCase
{
    const char* name;
    int32_t index;
    uint32_t level;
    const wchar_t* text;
};
Q57_PRINT_CASE_AS_NAME(LevelTextCase)

const LevelTextCase kLevelTexts[] = {
    {"Output100", STRIP_OUTPUT, 100, L"-14.0dB"}, {"Output127", STRIP_OUTPUT, 127, L"-0.5dB"},
    {"Output128", STRIP_OUTPUT, 128, L"0dB"},     {"Output0", STRIP_OUTPUT, 0, L"-64.0dB"},
    {"Input104", STRIP_INPUT, 104, L"+12.0dB"},   {"Input90", STRIP_INPUT, 90, L"+5.0dB"},
    {"Input81", STRIP_INPUT, 81, L"+0.5dB"},      {"Input80", STRIP_INPUT, 80, L"0dB"},
    {"Input0", STRIP_INPUT, 0, L"-40.0dB"},
};

class FormatLevelDbTest : public ::testing::TestWithParam<LevelTextCase>
{
};

TEST_P(FormatLevelDbTest, ShowsTheLevelInDecibels)
{
    WCHAR text[LEVEL_TEXT_CHARS] = L"unchanged";
    FormatLevelDb(GetParam().index, GetParam().level, text);
    EXPECT_STREQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Levels, FormatLevelDbTest, ::testing::ValuesIn(kLevelTexts),
                         sim::CaseName());

TEST(FormatLevelDbTest, WritesNothingForAnIndexThatNamesNoStrip)
{
    WCHAR text[LEVEL_TEXT_CHARS] = L"unchanged";
    FormatLevelDb(2, 100, text);
    FormatLevelDb(-1, 100, text);
    EXPECT_STREQ(text, L"unchanged");
}

class ChannelStripTest : public PanelWindowFixture
{
protected:
    std::unique_ptr<CChannelStrip> Strip(int32_t index, int x = 206, int y = 64)
    {
        auto strip = std::make_unique<CChannelStrip>(m_instance, m_main, x, y, index);
        for (HWND w : {strip->m_hFader, strip->m_hLevelText, strip->m_hMute}) {
            m_spy.Watch(w);
        }
        return strip;
    }

    static LPARAM Levels(uint32_t left, uint32_t right) { return MAKELPARAM(left, right); }
};

TEST_F(ChannelStripTest, PlacesItsControlsAroundTheStripsOrigin)
{
    struct Expected
    {
        HWND window;
        int id;
        RECT rect;
    };
    auto strip = Strip(STRIP_INPUT, 97, 64);
    const Expected expected[] = {
        {strip->m_hFader, IDC_FADER + 1, {45, 64, 45 + 29, 64 + 164}},
        {strip->m_hLevelText, IDC_LEVEL_TEXT + 1, {40, 231, 40 + 40, 231 + 14}},
        {strip->m_hMeterLeft, IDC_PEAK + 1, {34, 72, 34 + 9, 72 + 145}},
        {strip->m_hMeterRight, IDC_PEAK + 1, {77, 72, 77 + 9, 72 + 145}},
    };
    for (const Expected& e : expected) {
        ASSERT_NE(e.window, nullptr);
        EXPECT_EQ(GetDlgCtrlID(e.window), e.id);
        const RECT rect = RectOnParent(e.window);
        EXPECT_EQ(rect.left, e.rect.left);
        EXPECT_EQ(rect.top, e.rect.top);
        EXPECT_EQ(rect.right, e.rect.right);
        EXPECT_EQ(rect.bottom, e.rect.bottom);
    }
    ASSERT_NE(strip->m_hMute, nullptr);
    EXPECT_EQ(GetDlgCtrlID(strip->m_hMute), IDC_MUTE + 1);
    const RECT mute = RectOnParent(strip->m_hMute);
    EXPECT_EQ(mute.left, 42);
    EXPECT_EQ(mute.top, 258);
}

TEST_F(ChannelStripTest, AnIndexThatNamesNoStripCreatesNoControl)
{
    CChannelStrip strip(m_instance, m_main, 206, 64, 2);
    EXPECT_EQ(strip.m_hFader, nullptr);
    EXPECT_EQ(strip.m_hLevelText, nullptr);
    EXPECT_EQ(strip.m_hMute, nullptr);
    EXPECT_EQ(strip.m_hMeterLeft, nullptr);
    EXPECT_EQ(strip.m_hMeterRight, nullptr);
    EXPECT_EQ(GetDlgItem(m_main, IDC_FADER + 2), nullptr);
    // Every operation skips the missing windows.
    strip.Show(SW_SHOWNORMAL);
    strip.SetMeter(0, 100);
    EXPECT_TRUE(strip.Refresh(2, {0, 0, 0}, {1, 1, 1}));
}

TEST_F(ChannelStripTest, ShowAndHideReachEveryControl)
{
    auto strip = Strip(STRIP_OUTPUT);
    const HWND all[] = {strip->m_hFader, strip->m_hLevelText, strip->m_hMute, strip->m_hMeterLeft,
                        strip->m_hMeterRight};
    strip->Show(SW_HIDE);
    for (HWND w : all) {
        EXPECT_FALSE(IsWindowVisible(w));
    }
    strip->Show(SW_SHOWNORMAL);
    for (HWND w : all) {
        EXPECT_TRUE(IsWindowVisible(w));
    }
}

TEST_F(ChannelStripTest, MovingTheLeftSideSetsTheFaderAndShowsTheLeftLevel)
{
    auto strip = Strip(STRIP_INPUT);
    EXPECT_TRUE(strip->Refresh(STRIP_INPUT, {0, 80, 80}, {0, 90, 80}));
    const auto positions = m_spy.Take(strip->m_hFader, SBM_SETPOS);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].wParam, static_cast<WPARAM>(Levels(90, 80)));
    EXPECT_EQ(positions[0].lParam, Levels(90, 80));
    const auto texts = m_spy.Take(strip->m_hLevelText, WM_SETTEXT);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, L"+5.0dB");
    EXPECT_TRUE(m_spy.Take(strip->m_hMute, BM_SETCHECK).empty());
}

TEST_F(ChannelStripTest, MovingBothSidesShowsTheRightLevel)
{
    auto strip = Strip(STRIP_OUTPUT);
    EXPECT_TRUE(strip->Refresh(STRIP_OUTPUT, {0, 128, 128}, {0, 100, 120}));
    EXPECT_EQ(SendMessageW(strip->m_hFader, SBM_GETPOS, 0, 0), Levels(100, 120));
    const auto texts = m_spy.Take(strip->m_hLevelText, WM_SETTEXT);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().text, L"-4.0dB");
}

TEST_F(ChannelStripTest, AMuteChangeSetsOnlyTheToggle)
{
    auto strip = Strip(STRIP_OUTPUT);
    EXPECT_TRUE(strip->Refresh(STRIP_OUTPUT, {0, 128, 128}, {1, 128, 128}));
    EXPECT_EQ(SendMessageW(strip->m_hMute, BM_GETCHECK, 0, 0), 1);
    EXPECT_TRUE(m_spy.Take(strip->m_hFader, SBM_SETPOS).empty());
    EXPECT_TRUE(m_spy.Take(strip->m_hLevelText, WM_SETTEXT).empty());
}

TEST_F(ChannelStripTest, NothingDifferingSendsNothing)
{
    auto strip = Strip(STRIP_INPUT);
    EXPECT_FALSE(strip->Refresh(STRIP_INPUT, {1, 30, 40}, {1, 30, 40}));
    EXPECT_TRUE(m_spy.Take(strip->m_hFader, SBM_SETPOS).empty());
    EXPECT_TRUE(m_spy.Take(strip->m_hLevelText, WM_SETTEXT).empty());
    EXPECT_TRUE(m_spy.Take(strip->m_hMute, BM_SETCHECK).empty());
}

TEST_F(ChannelStripTest, AFullResendRefreshesAllThreeParts)
{
    auto strip = Strip(STRIP_OUTPUT);
    const StripState unknown = {~0u, ~0u, ~0u};
    EXPECT_TRUE(strip->Refresh(STRIP_OUTPUT, unknown, {0, 100, 100}));
    EXPECT_EQ(SendMessageW(strip->m_hFader, SBM_GETPOS, 0, 0), Levels(100, 100));
    EXPECT_FALSE(m_spy.Take(strip->m_hLevelText, WM_SETTEXT).empty());
    const auto checks = m_spy.Take(strip->m_hMute, BM_SETCHECK);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].wParam, 0u);
}

} // namespace

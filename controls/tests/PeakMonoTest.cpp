// The mono meter as the panel places it: cut 9 x 145 at (143, 72), bar
// "IDB_PEAK" of 9 x 145.
#include "controls/tests/ControlFixture.h"

#include "platform/testmain/case_name.h"

namespace {

// Checks how the mono meter turns a level into lit rows and when it draws them. SetUp creates the
// meter over the panel's picture and fetches its bar bitmap; LitRows then compares the whole
// client area against these two sources. WM_SETLEVEL is sent directly, and the tests separate
// drawing done inside that message from drawing done by a later paint.
constexpr int METER_X = 143;
constexpr int METER_Y = 72;
constexpr int BAR_HEIGHT = 145;

class PeakMonoTest : public ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        m_meter = CreatePeakMono(m_instance, m_panel, 0x620, METER_X, METER_Y, 9, BAR_HEIGHT,
                                 nullptr, L"IDB_PEAK");
        ASSERT_NE(m_meter, nullptr);
        m_bar = Cached(L"IDB_PEAK");
    }

    // The top unlit rows show the panel, the rest the bar at the same rows.
    bool LitRows(int lit) const
    {
        // For 96 lit rows 49 are unlit: rows 0 to 48 must match the panel and rows 49 to 144 the
        // bar. With 0 or 145 lit rows one of the two areas has no height.
        const int unlit = BAR_HEIGHT - lit;
        return ShowsBitmap(m_meter, 0, 0, m_background, METER_X, METER_Y, 9, unlit) &&
               ShowsBitmap(m_meter, 0, unlit, m_bar, 0, unlit, 9, lit);
    }

    HWND m_meter = nullptr;
    HBITMAP m_bar = nullptr;
};

TEST_F(PeakMonoTest, StartsLitNinetySixRows)
{
    EXPECT_TRUE(LitRows(96));
}

struct LevelCase
{
    const char* name;
    // A number of rows, not a percentage as in the stereo meter. It is signed, so -5 must clear
    // the bar, and 200 is held at 145.
    LONG level;
    int lit;
};

Q57_PRINT_CASE_AS_NAME(LevelCase)

class PeakMonoLevels : public PeakMonoTest, public ::testing::WithParamInterface<LevelCase>
{
};

TEST_P(PeakMonoLevels, LightsFromTheBottomAtOnce)
{
    const LevelCase& c = GetParam();
    // Clears the first paint, so that a pending one after the message could only come from the
    // level change.
    Pixel(m_meter, 0, 0);
    SendMessageW(m_meter, WM_SETLEVEL, 0, c.level);
    EXPECT_FALSE(HasPendingPaint(m_meter));
    EXPECT_TRUE(LitRows(c.lit));
    // A full paint shows the same.
    InvalidateRect(m_meter, nullptr, FALSE);
    EXPECT_TRUE(LitRows(c.lit));
}

INSTANTIATE_TEST_SUITE_P(Heights, PeakMonoLevels,
                         ::testing::Values(LevelCase{"Cleared", 0, 0},
                                           LevelCase{"Full", BAR_HEIGHT, BAR_HEIGHT},
                                           LevelCase{"Half", 73, 73}, LevelCase{"OneRow", 1, 1},
                                           LevelCase{"AboveTheBar", 200, BAR_HEIGHT},
                                           LevelCase{"Negative", -5, 0}),
                         sim::CaseName());

TEST_F(PeakMonoTest, UnchangedLevelDrawsNothing)
{
    Pixel(m_meter, 0, 0);
    HDC dc = GetDC(m_meter);
    // Marks row 140 alone, since the bottom edge 141 is excluded. The row is lit at 96 and at 97,
    // so only a redraw can remove the white.
    const RECT mark = {0, 140, 9, 141};
    FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // 96 is the level the meter starts with, so the message must return without drawing over the
    // mark.
    SendMessageW(m_meter, WM_SETLEVEL, 0, 96);
    EXPECT_EQ(GetPixel(dc, 4, 140), RGB(255, 255, 255));
    SendMessageW(m_meter, WM_SETLEVEL, 0, 97);
    // One more row lights up at row 48, yet the mark far below is gone too: a changed level
    // redraws the rows already lit.
    EXPECT_EQ(GetPixel(dc, 4, 140), BitmapPixel(m_bar, 4, 140));
    ReleaseDC(m_meter, dc);
}

TEST_F(PeakMonoTest, MissingBarShowsTheBackgroundOnly)
{
    HWND meter = CreatePeakMono(m_instance, m_panel, 0x621, 34, METER_Y, 9, BAR_HEIGHT, nullptr,
                                L"IDB_NO_BAR");
    ASSERT_NE(meter, nullptr);
    // A missing bar is reported by name but does not stop the meter from being created.
    EXPECT_EQ(NotFoundBoxes(), std::vector<std::wstring>{L"IDB_NO_BAR"});
    SendMessageW(meter, WM_SETLEVEL, 0, 145);
    EXPECT_TRUE(ShowsBitmap(meter, 0, 0, m_background, 34, METER_Y, 9, BAR_HEIGHT));
}

TEST_F(PeakMonoTest, HasNoMouseOrKeyHandling)
{
    Click(m_meter, 4, 50);
    SendMessageW(m_meter, WM_KEYDOWN, VK_UP, 0);
    EXPECT_TRUE(TakePosted().empty());
    EXPECT_EQ(SendMessageW(m_meter, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
}

} // namespace

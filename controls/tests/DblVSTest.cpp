// The stereo fader with the panel's geometry: output strip fader at
// (154, 64), cut 29 x 164, levels 0..128, thumbs of 13 x 17.
#include "controls/tests/ControlFixture.h"

#include "platform/testmain/case_name.h"

namespace {

constexpr int FADER_ID = 0x610;
constexpr int FADER_X = 154;
constexpr int FADER_Y = 64;
constexpr int LEFT_X = 3;    // left zone: x < 8
constexpr int MIDDLE_X = 14; // middle zone: 8 <= x < 20
constexpr int RIGHT_X = 25;  // right zone: x >= 20
// The left thumb covers columns 0 to 12 and the right one 16 to 28, the last column of the fader.
// Columns 13 to 15 stay bare between them.
constexpr int RIGHT_THUMB_X = 16;

// Packs both levels the way SBM_SETPOS and SBM_GETPOS carry them: left in the low word, right in
// the high word. Each is cut to 16 bits, so -20 travels as 0xFFEC and has to be read back as a
// signed short.
LPARAM Levels(int left, int right)
{
    return MAKELPARAM(left, right);
}

class DblVSTest : public ControlFixture
{
protected:
    void SetUp() override
    {
        // The panel must exist first, because the fader is created as its child and takes its
        // background from it.
        ControlFixture::SetUp();
        m_fader = CreateFader(FADER_X, FADER_Y, nullptr);
        ASSERT_NE(m_fader, nullptr);
        m_off = Cached(L"IDB_FADER_OFF");
        m_on = Cached(L"IDB_FADER_ON");
    }

    // With no background name the fader cuts its background out of the panel's at (x, y). The
    // height of 164 less a thumb of 17 leaves a travel of 147 rows, the number behind the expected
    // rows and levels below.
    HWND CreateFader(int x, int y, LPCWSTR meterBar)
    {
        return CreateDblVS(m_instance, m_panel, FADER_ID, x, y, 29, 164, 0, 128, nullptr,
                           L"IDB_FADER_OFF", L"IDB_FADER_ON", L"IDB_FADER_OFF", L"IDB_FADER_ON",
                           meterBar);
    }

    void SetLevels(int left, int right)
    {
        SendMessageW(m_fader, SBM_SETPOS, 0, Levels(left, right));
    }

    LRESULT GetLevels() const { return SendMessageW(m_fader, SBM_GETPOS, 0, 0); }

    // A move without a button both chooses the zone and takes the focus; drags and keys later
    // build on that.
    void Hover(int x, int y = 80) { SendMessageW(m_fader, WM_MOUSEMOVE, 0, Point(x, y)); }

    bool LeftThumbAt(int row, HBITMAP thumb) const
    {
        return ShowsBitmap(m_fader, 0, row, thumb, 0, 0, 13, 17);
    }

    bool RightThumbAt(int row, HBITMAP thumb) const
    {
        return ShowsBitmap(m_fader, RIGHT_THUMB_X, row, thumb, 0, 0, 13, 17);
    }

    // Takes everything posted so far, so an earlier notification that a test did not collect makes
    // the count wrong here. The scroll message carries the full window handle, unlike the double
    // click, which carries only its low 16 bits.
    void ExpectOneScroll(WPARAM wParam)
    {
        const std::vector<Posted> posted = TakePosted();
        // Stops this helper before posted[0] is read from an empty list; the calling test itself
        // goes on.
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_VSCROLL));
        EXPECT_EQ(posted[0].wParam, wParam);
        EXPECT_EQ(posted[0].lParam, Handle(m_fader));
    }

    HWND m_fader = nullptr;
    HBITMAP m_off = nullptr;
    HBITMAP m_on = nullptr;
};

TEST_F(DblVSTest, StartsAtMaximumOnBothSidesInTheBackgroundSize)
{
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(128, 128)));
    RECT client = {};
    GetClientRect(m_fader, &client);
    EXPECT_EQ(client.right, 29);
    EXPECT_EQ(client.bottom, 164);
    EXPECT_TRUE(IsWindowVisible(m_fader));
}

TEST_F(DblVSTest, SetPosStoresSignedHalvesWithoutClampingAndGetPosReturnsThem)
{
    SetLevels(100, 80);
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(100, 80)));
    // 0xFFFF is -1 as a signed half, so this puts the left level below the range and the right one
    // above it.
    SendMessageW(m_fader, SBM_SETPOS, 0, MAKELPARAM(0xFFFF, 300));
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(static_cast<LONG>(MAKELONG(0xFFFF, 300))));
    // A key press clamps even when it moves nothing: -1 becomes 0 and 300 becomes 128.
    SendMessageW(m_fader, WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(0, 128)));
    EXPECT_EQ(TakePosted().size(), 1u);
}

TEST_F(DblVSTest, CutBackgroundShowsThePanelBehindTheFader)
{
    // Row 30 lies below both thumbs at maximum; the middle column is bare.
    EXPECT_TRUE(ShowsBitmap(m_fader, 13, 20, m_background, FADER_X + 13, FADER_Y + 20, 3, 140));
}

struct ThumbRowCase
{
    const char* name;
    int left;
    int right;
    int leftRow;
    int rightRow;
};

Q57_PRINT_CASE_AS_NAME(ThumbRowCase)

class DblVSThumbRows : public DblVSTest, public ::testing::WithParamInterface<ThumbRowCase>
{
};

// For level 64, 147 * 64 / 128 = 73.5 is cut to 73 and the thumb stands at row 74. Level 127 gives
// 145 and row 2. Level -20 would give row 169 and is held at 147, while 200 would give a row above
// the top and is held at 0.
TEST_P(DblVSThumbRows, ThumbsStandAtTheRowsOfTheirLevels)
{
    const ThumbRowCase& c = GetParam();
    SetLevels(c.left, c.right);
    EXPECT_TRUE(LeftThumbAt(c.leftRow, m_off));
    EXPECT_TRUE(RightThumbAt(c.rightRow, m_off));
    // The row right above the thumb must show the panel again, so the thumb drawn at the old level
    // has been erased. At row 0 there is nothing above to look at.
    if (c.leftRow > 0) {
        EXPECT_TRUE(ShowsBitmap(m_fader, 0, c.leftRow - 1, m_background, FADER_X,
                                FADER_Y + c.leftRow - 1, 13, 1));
    }
}

// Row = 147 - trunc(147 * level / 128), clamped to 0..147.
INSTANTIATE_TEST_SUITE_P(Levels, DblVSThumbRows,
                         ::testing::Values(ThumbRowCase{"MaximumAndMinimum", 128, 0, 0, 147},
                                           ThumbRowCase{"HalfAndNearTop", 64, 127, 74, 2},
                                           ThumbRowCase{"OutOfRangeClampToTravel", 200, -20, 0,
                                                        147},
                                           ThumbRowCase{"OneStepAboveMinimum", 1, 100, 146, 33}),
                         sim::CaseName());

TEST_F(DblVSTest, HoverHighlightsTheThumbsOfTheZoneAndRepaintsOnlyOnAZoneChange)
{
    Hover(LEFT_X);
    EXPECT_EQ(GetFocus(), m_fader);
    EXPECT_TRUE(LeftThumbAt(0, m_on));
    EXPECT_TRUE(RightThumbAt(0, m_off));

    // Column 5 is still in the left zone. The thumb checks above have already painted what was
    // pending, so a pending paint here could come only from this move.
    Hover(LEFT_X + 2, 120);
    EXPECT_FALSE(HasPendingPaint(m_fader));

    Hover(MIDDLE_X);
    // Has to be asked before the thumb checks, since those paint and so empty the update region.
    EXPECT_TRUE(HasPendingPaint(m_fader));
    EXPECT_TRUE(LeftThumbAt(0, m_on));
    EXPECT_TRUE(RightThumbAt(0, m_on));

    Hover(RIGHT_X);
    EXPECT_TRUE(LeftThumbAt(0, m_off));
    EXPECT_TRUE(RightThumbAt(0, m_on));
    EXPECT_TRUE(TakePosted().empty());
}

TEST_F(DblVSTest, LosingTheFocusDropsTheHighlight)
{
    Hover(MIDDLE_X);
    // Moving the focus sends WM_KILLFOCUS to the fader, which then forgets its zone.
    SetFocus(m_panel);
    EXPECT_TRUE(LeftThumbAt(0, m_off));
    EXPECT_TRUE(RightThumbAt(0, m_off));
}

struct DragCase
{
    const char* name;
    int hoverX;
    int dragX;
    int dragY;
    int left;
    int right;
};

Q57_PRINT_CASE_AS_NAME(DragCase)

class DblVSDrag : public DblVSTest, public ::testing::WithParamInterface<DragCase>
{
};

// The x of the drag itself does not choose the side. In RightZoneToMiddle the pointer hovers at 25
// and drags at 14, yet only the right level changes: 128 * (155 - 81) / 147 = 64.4 gives 64. This
// keeps a drag on its thumb when the pointer wanders sideways.
TEST_P(DblVSDrag, DragActsOnTheZoneHoveredBeforeIt)
{
    const DragCase& c = GetParam();
    SetLevels(100, 100);
    Hover(c.hoverX);
    SendMessageW(m_fader, WM_MOUSEMOVE, MK_LBUTTON, Point(c.dragX, c.dragY));
    // At y = 0 the formula gives 134 and at y = 163 it gives -6, so both ends depend on the clamp.
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(c.left, c.right)));
    ExpectOneScroll(MK_LBUTTON);
}

// Value = trunc(128 * (8 + 147 - y) / 147), clamped to 0..128.
INSTANTIATE_TEST_SUITE_P(
    Zones, DblVSDrag,
    ::testing::Values(DragCase{"LeftZoneToTop", LEFT_X, RIGHT_X, 8, 128, 100},
                      DragCase{"MiddleZoneToBottom", MIDDLE_X, LEFT_X, 155, 0, 0},
                      DragCase{"RightZoneToMiddle", RIGHT_X, MIDDLE_X, 81, 100, 64},
                      DragCase{"AboveTheTravelClampsToMaximum", MIDDLE_X, MIDDLE_X, 0, 128, 128},
                      DragCase{"BelowTheTravelClampsToMinimum", LEFT_X, LEFT_X, 163, 0, 100}),
    sim::CaseName());

TEST_F(DblVSTest, DragAfterTheFocusWasLostChangesNothingButStillNotifies)
{
    SetLevels(100, 90);
    Hover(MIDDLE_X);
    // Losing the focus clears the zone, so the drag that follows has no thumb to move, though the
    // panel is still told of it.
    SetFocus(m_panel);
    SendMessageW(m_fader, WM_MOUSEMOVE, MK_LBUTTON, Point(MIDDLE_X, 8));
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(100, 90)));
    ExpectOneScroll(MK_LBUTTON);
}

TEST_F(DblVSTest, PointerOutsideOrParentInBackgroundDoesNothing)
{
    SetLevels(100, 100);
    Hover(MIDDLE_X);
    // The client area ends at row 163 and starts at column 0, so both moves lie just outside it.
    // The fader has to read the coordinates as signed, or -1 would look like 65535.
    SendMessageW(m_fader, WM_MOUSEMOVE, MK_LBUTTON, Point(MIDDLE_X, 170));
    SendMessageW(m_fader, WM_MOUSEMOVE, MK_LBUTTON, Point(-1, 20));
    EXPECT_TRUE(TakePosted().empty());

    HWND other = CreateWindowExW(0, L"ControlTestPanel", L"other", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                 100, nullptr, nullptr, m_instance, nullptr);
    ShowWindow(other, SW_SHOWNORMAL);
    // Takes the panel out of the foreground. From here on a hover must not pull the focus back,
    // and a drag must neither change a level nor notify.
    SetForegroundWindow(other);
    SetFocus(other);
    SendMessageW(m_fader, WM_MOUSEMOVE, 0, Point(LEFT_X, 80));
    EXPECT_NE(GetFocus(), m_fader);
    SendMessageW(m_fader, WM_MOUSEMOVE, MK_LBUTTON, Point(MIDDLE_X, 8));
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(100, 100)));
    EXPECT_TRUE(TakePosted().empty());
    // TearDown unregisters the window class, which fails while this second window of the same
    // class is alive.
    DestroyWindow(other);
}

struct ReleaseCase
{
    const char* name;
    int pressX;
    int releaseX;
    int releaseY;
    int left;
    int right;
};

Q57_PRINT_CASE_AS_NAME(ReleaseCase)

class DblVSRelease : public DblVSTest, public ::testing::WithParamInterface<ReleaseCase>
{
};

// Unlike a drag, a release goes by its own x and ignores where the press was: pressed at 14 and
// released at 25, only the right level moves. The press just captures the mouse and leaves the
// levels alone.
TEST_P(DblVSRelease, ReleaseSetsTheLevelsOfTheZoneUnderIt)
{
    const ReleaseCase& c = GetParam();
    SetLevels(100, 100);
    Hover(c.pressX);
    SendMessageW(m_fader, WM_LBUTTONDOWN, MK_LBUTTON, Point(c.pressX, 50));
    EXPECT_EQ(GetCapture(), m_fader);
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(100, 100)));
    // Thanks to the capture a release can land outside the fader. An x of -5 counts as left, 40 as
    // right although the fader is only 29 wide, and y = 300 gives a negative value that is held at
    // 0.
    SendMessageW(m_fader, WM_LBUTTONUP, 0, Point(c.releaseX, c.releaseY));
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(c.left, c.right)));
    // A capture left behind would send all later mouse input to this fader.
    EXPECT_EQ(GetCapture(), nullptr);
    ExpectOneScroll(DBLVS_DONE);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, DblVSRelease,
    ::testing::Values(ReleaseCase{"ClickInTheMiddleSetsBoth", MIDDLE_X, MIDDLE_X, 81, 64, 64},
                      ReleaseCase{"PressMiddleReleaseRight", MIDDLE_X, RIGHT_X, 81, 100, 64},
                      ReleaseCase{"ReleaseLeftOfTheFader", RIGHT_X, -5, 8, 128, 100},
                      ReleaseCase{"ReleaseFarBelowClamps", LEFT_X, MIDDLE_X, 300, 0, 0},
                      ReleaseCase{"ReleaseRightOfTheFader", LEFT_X, 40, 155, 100, 0}),
    sim::CaseName());

struct WheelCase
{
    int step;
    int x;
    short delta;
};

class DblVSWheel : public DblVSTest, public ::testing::WithParamInterface<WheelCase>
{
};

TEST_P(DblVSWheel, NotchStepsTheLevelsOfTheZoneUnderThePointer)
{
    const WheelCase& c = GetParam();
    SetControlWheelStep(c.step);
    SetLevels(100, 100);
    // The delta is a signed number in the high word. The cast to WORD keeps the bits of -120 from
    // spilling over, and MK_SHIFT in the low word shows that the key flags are passed on
    // unchanged.
    const WPARAM wheel = MAKEWPARAM(MK_SHIFT, static_cast<WORD>(c.delta));
    // The pointer need not be over the fader: only its x counts.
    SendMessageW(m_fader, WM_MOUSEWHEEL, wheel, ScreenPoint(m_fader, c.x, 400));

    // In the middle zone both conditions hold, so both levels move.
    const bool left = c.x < 20;
    const bool right = c.x >= 8;
    // A delta of 0 counts as a step down: with step 8 in the middle zone, 100 and 100 become 92
    // and 92. From 100 no step of up to 8 reaches a limit, so clamping plays no part here.
    const int change = c.delta > 0 ? c.step : -c.step;
    EXPECT_EQ(GetLevels(),
              static_cast<LRESULT>(Levels(100 + (left ? change : 0), 100 + (right ? change : 0))));
    // The flags for the moved sides are added to the original wheel wParam, so the panel sees
    // delta, keys and sides in one value.
    ExpectOneScroll(wheel + (left ? DBLVS_MOVED_LEFT : 0) + (right ? DBLVS_MOVED_RIGHT : 0));
}

// Every step with every zone and direction: 4 * 3 * 3 = 36 cases.
std::vector<WheelCase> WheelCases()
{
    std::vector<WheelCase> cases;
    for (int step : {1, 2, 4, 8}) {
        for (int x : {LEFT_X, MIDDLE_X, RIGHT_X}) {
            for (short delta : {short(120), short(-120), short(0)}) {
                cases.push_back({step, x, delta});
            }
        }
    }
    return cases;
}

// Test names may hold only letters, digits and underscores and must be unique, so the sign of the
// delta is spelled out as a word, as in Step8MiddleDown.
std::string WheelCaseName(const ::testing::TestParamInfo<WheelCase>& info)
{
    const WheelCase& c = info.param;
    const char* zone = c.x == LEFT_X ? "Left" : c.x == MIDDLE_X ? "Middle" : "Right";
    const char* way = c.delta > 0 ? "Up" : c.delta < 0 ? "Down" : "Zero";
    return "Step" + std::to_string(c.step) + zone + way;
}

INSTANTIATE_TEST_SUITE_P(StepsZonesAndDeltas, DblVSWheel, ::testing::ValuesIn(WheelCases()),
                         WheelCaseName);

TEST_F(DblVSTest, WheelAtTheLimitStillReportsTheStep)
{
    SetControlWheelStep(4);
    SendMessageW(m_fader, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), ScreenPoint(m_fader, LEFT_X, 20));
    // 128 + 4 is held at 128. The flag below therefore reports which side the wheel acted on, not
    // that its level changed.
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(128, 128)));
    ExpectOneScroll(MAKEWPARAM(0, 120) + DBLVS_MOVED_LEFT);
}

TEST_F(DblVSTest, WheelStepIsEightUntilThePanelSetsIt)
{
    SetLevels(100, 100);
    // No step is set here, so the result also depends on TearDown having put 8 back after the
    // wheel tests.
    SendMessageW(m_fader, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), ScreenPoint(m_fader, MIDDLE_X, 20));
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(108, 108)));
}

struct KeyCase
{
    const char* name;
    WPARAM key;
    int start;
    int expected;
};

Q57_PRINT_CASE_AS_NAME(KeyCase)

class DblVSKeys : public DblVSTest, public ::testing::WithParamInterface<KeyCase>
{
};

// No hover comes first, so the arrows move both levels by 1 without any zone. They ignore the
// wheel step, and a key that changes nothing still posts its notification.
TEST_P(DblVSKeys, ArrowKeysStepBothLevelsAndEveryKeyNotifies)
{
    const KeyCase& c = GetParam();
    SetLevels(c.start, c.start);
    SendMessageW(m_fader, WM_KEYDOWN, c.key, 0);
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(c.expected, c.expected)));
    ExpectOneScroll(DBLVS_DONE);
}

INSTANTIATE_TEST_SUITE_P(Keys, DblVSKeys,
                         ::testing::Values(KeyCase{"UpAtMaximumStays", VK_UP, 128, 128},
                                           KeyCase{"UpRaises", VK_UP, 100, 101},
                                           KeyCase{"DownLowers", VK_DOWN, 100, 99},
                                           KeyCase{"DownAtMinimumStays", VK_DOWN, 0, 0},
                                           KeyCase{"OtherKeyLeavesThem", VK_LEFT, 100, 100}),
                         sim::CaseName());

TEST_F(DblVSTest, KeysActOnTheFaderUnderThePointer)
{
    HWND input =
        CreateDblVS(m_instance, m_panel, FADER_ID + 1, 45, 64, 29, 164, 0, 104, nullptr,
                    L"IDB_FADER_OFF", L"IDB_FADER_ON", L"IDB_FADER_OFF", L"IDB_FADER_ON", nullptr);
    ASSERT_NE(input, nullptr);
    // The hover gives this fader the focus, and the keys are then sent to whichever window holds
    // it, as real keyboard input would be.
    SendMessageW(input, WM_MOUSEMOVE, 0, Point(MIDDLE_X, 80));
    SendMessageW(GetFocus(), WM_KEYDOWN, VK_DOWN, 0);
    Hover(MIDDLE_X);
    SendMessageW(GetFocus(), WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(GetFocus(), WM_KEYDOWN, VK_DOWN, 0);

    // Each fader starts at its own maximum: one key takes this one from 104 to 103, and two take
    // the other from 128 to 126.
    EXPECT_EQ(SendMessageW(input, SBM_GETPOS, 0, 0), static_cast<LRESULT>(Levels(103, 103)));
    EXPECT_EQ(GetLevels(), static_cast<LRESULT>(Levels(126, 126)));
    const std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].lParam, Handle(input));
    EXPECT_EQ(posted[2].lParam, Handle(m_fader));
}

TEST_F(DblVSTest, DoubleClickIsPassedToTheParentWithTheShortHandle)
{
    SendMessageW(m_fader, WM_LBUTTONDBLCLK, MK_LBUTTON, Point(MIDDLE_X, 50));
    const std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_LBUTTONDBLCLK));
    // The parent gets 0 although the fader was sent MK_LBUTTON, so the button flags are not passed
    // on.
    EXPECT_EQ(posted[0].wParam, 0u);
    EXPECT_EQ(posted[0].lParam, ShortHandle(m_fader));
}

// The meter: a bar of 2 x 145 at columns 12 and 15, from row 9.
class DblVSMeter : public DblVSTest
{
protected:
    void SetUp() override
    {
        DblVSTest::SetUp();
        // The base class made a fader without a meter at the same place; it has to go before the
        // new one can be seen there.
        DestroyWindow(m_fader);
        m_fader = CreateFader(FADER_X, FADER_Y, L"IDB_FADER_METER");
        ASSERT_NE(m_fader, nullptr);
        m_bar = Cached(L"IDB_FADER_METER");
        // Read only for its side effect: it paints the new fader, so that GetWindowPixel finds a
        // finished picture.
        Pixel(m_fader, 0, 0);
    }

    // Column 13 is the left meter's second pixel, which no thumb covers.
    bool LeftColumnDark(int dark) const
    {
        for (int row = 0; row < dark; ++row) {
            if (GetWindowPixel(13, 9 + row) != RGB(0, 0, 0)) {
                return false;
            }
        }
        return ShowsBitmap(m_fader, 13, 9 + dark, m_bar, 1, dark, 1, 145 - dark);
    }

    // Unlike Pixel this does not force a paint first, so it sees what a meter message has drawn by
    // itself.
    COLORREF GetWindowPixel(int x, int y) const
    {
        HDC dc = GetDC(m_fader);
        const COLORREF color = GetPixel(dc, x, y);
        ReleaseDC(m_fader, dc);
        return color;
    }

    HBITMAP m_bar = nullptr;
};

struct MeterCase
{
    const char* name;
    int percent;
    int dark;
};

Q57_PRINT_CASE_AS_NAME(MeterCase)

class DblVSMeterLevels : public DblVSMeter, public ::testing::WithParamInterface<MeterCase>
{
};

TEST_P(DblVSMeterLevels, ColumnIsDarkDownToItsLevel)
{
    const MeterCase& c = GetParam();
    // The bar fills rows 9 to 153, so these two pixels are its direct neighbours and must survive
    // the redraw.
    const COLORREF above = GetWindowPixel(13, 8);
    const COLORREF below = GetWindowPixel(13, 154);
    // 145 * 50 / 100 = 72.5 is cut to 72 lit rows, which leaves 73 dark; 1 percent lights a single
    // row and leaves 144.
    SendMessageW(m_fader, WM_SETLEVEL, 0, Levels(c.percent, 100));
    EXPECT_TRUE(LeftColumnDark(c.dark));
    EXPECT_EQ(GetWindowPixel(13, 8), above);
    EXPECT_EQ(GetWindowPixel(13, 154), below);
    EXPECT_FALSE(HasPendingPaint(m_fader));
}

// dark = 145 - 145 * percent / 100; out of range lights all or nothing.
INSTANTIATE_TEST_SUITE_P(Percentages, DblVSMeterLevels,
                         ::testing::Values(MeterCase{"Half", 50, 73}, MeterCase{"Zero", 0, 145},
                                           MeterCase{"OnePercent", 1, 144},
                                           MeterCase{"AboveFull", 150, 0},
                                           MeterCase{"Negative", -20, 145}),
                         sim::CaseName());

TEST_F(DblVSMeter, UnchangedLevelsDrawNothingAndAChangeDrawsOverTheThumbs)
{
    // Column 12 is under the left thumb (rows 0..16 at maximum).
    ASSERT_NE(BitmapPixel(m_off, 12, 11), BitmapPixel(m_bar, 0, 2));
    EXPECT_EQ(GetWindowPixel(12, 11), BitmapPixel(m_off, 12, 11));
    // These are the levels the meter already has, so the thumb's pixel stays on top.
    SendMessageW(m_fader, WM_SETLEVEL, 0, Levels(100, 100));
    EXPECT_EQ(GetWindowPixel(12, 11), BitmapPixel(m_off, 12, 11));
    // Only the right level differs, yet the left column is drawn again as well, over the thumb.
    SendMessageW(m_fader, WM_SETLEVEL, 0, Levels(100, 99));
    EXPECT_EQ(GetWindowPixel(12, 11), BitmapPixel(m_bar, 0, 2));
}

TEST_F(DblVSTest, FaderAsTallAsItsThumbHasNoTravel)
{
    // The thumb's own picture as the background: travel 0, an empty range.
    HWND fader =
        CreateDblVS(m_instance, m_panel, FADER_ID + 3, 45, 64, 0, 0, 0, 104, L"IDB_FADER_OFF",
                    L"IDB_FADER_OFF", L"IDB_FADER_ON", nullptr, nullptr, nullptr);
    ASSERT_NE(fader, nullptr);
    SendMessageW(fader, WM_MOUSEMOVE, 0, Point(2, 5));
    SendMessageW(fader, WM_MOUSEMOVE, MK_LBUTTON, Point(2, 5));
    // Dividing by the travel is not possible here, so the drag must fall back to the start of the
    // range: the hovered left level drops from 104 to 0 and the right one stays.
    EXPECT_EQ(SendMessageW(fader, SBM_GETPOS, 0, 0), static_cast<LRESULT>(Levels(0, 104)));
    EXPECT_TRUE(ShowsBitmap(fader, 0, 0, m_on, 0, 0, 13, 17));
}

TEST_F(DblVSTest, MissingThumbsDrawNothingAndShowOneMessage)
{
    HWND fader = CreateDblVS(m_instance, m_panel, FADER_ID + 2, 45, 64, 29, 164, 0, 104, nullptr,
                             L"IDB_NO_THUMB", L"IDB_NO_THUMB", nullptr, nullptr, nullptr);
    ASSERT_NE(fader, nullptr);
    // The same missing name is asked for twice, and the cache remembers the first failure, so one
    // box is all that appears.
    EXPECT_EQ(NotFoundBoxes(), std::vector<std::wstring>{L"IDB_NO_THUMB"});
    SendMessageW(fader, SBM_SETPOS, 0, Levels(50, 20));
    EXPECT_TRUE(ShowsBitmap(fader, 0, 0, m_background, 45, 64, 29, 164));
    // Without a thumb the travel is the whole height.
    SendMessageW(fader, WM_LBUTTONUP, 0, Point(MIDDLE_X, 164));
    EXPECT_EQ(SendMessageW(fader, SBM_GETPOS, 0, 0), static_cast<LRESULT>(Levels(0, 0)));
}

} // namespace

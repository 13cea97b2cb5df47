// The further classes: vertical slider, knob, rotary control, stereo meter,
// number display, text label, state images, text-on-bitmap button.
#include "controls/tests/ControlFixture.h"

#include "platform/testmain/case_name.h"

namespace {

// Drives the further control classes by sending them window messages directly and checks what they
// store, post and draw. A control is made on the fixture's panel through its creator, in SetUp or
// in the test itself, then moved with key, mouse, wheel or set messages. Positions and states are
// read back through SBM_GETPOS and BM_GETCHECK, notifications through TakePosted, and looks
// through Pixel, ShowsBitmap or Snapshot. Because TakePosted also empties the list, a test calls
// it between steps so that the next check sees one step's messages alone.
constexpr int ID = 0x700;

// The ASSERT on the size guards the indexing below, but it leaves only this helper: the calling
// test goes on after the failure.
void ExpectPosted(const std::vector<Posted>& posted, UINT message, WPARAM wParam, LPARAM lParam)
{
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, message);
    EXPECT_EQ(posted[0].wParam, wParam);
    EXPECT_EQ(posted[0].lParam, lParam);
}

// Background "IDB_VS_BACK" 24 x 120, thumbs 20 x 11: travel 109, half 5.
class VSTest : public ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        // Width and height are passed as 0, yet the tests count on the full 24 x 120 of the
        // background bitmap.
        m_slider = CreateVS(m_instance, m_panel, ID, 10, 10, 0, 0, 0, 100, L"IDB_VS_BACK",
                            L"IDB_VS_THUMB", L"IDB_VS_THUMB_F");
        // A fatal failure in SetUp keeps the test body from running, so no test works with a null
        // window.
        ASSERT_NE(m_slider, nullptr);
    }

    LRESULT Position() const { return SendMessageW(m_slider, SBM_GETPOS, 0, 0); }

    HWND m_slider = nullptr;
};

TEST_F(VSTest, ArrowKeysStepClampAndNotifyOtherKeysDoNothing)
{
    // Starts at the maximum so that VK_UP has to clamp. The step still posts its notification
    // although the value stays 100.
    SendMessageW(m_slider, SBM_SETPOS, 100, 0);
    SendMessageW(m_slider, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(Position(), 100);
    ExpectPosted(TakePosted(), WM_VSCROLL, SB_THUMBPOSITION, Handle(m_slider));
    SendMessageW(m_slider, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(Position(), 99);
    // Drops the message of the VK_DOWN step; otherwise the check after VK_RIGHT would find it.
    TakePosted();
    SendMessageW(m_slider, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_TRUE(TakePosted().empty());
}

TEST_F(VSTest, DragTracksReleaseFinishesAndWheelSteps)
{
    SendMessageW(m_slider, WM_LBUTTONDOWN, MK_LBUTTON, Point(12, 60));
    EXPECT_EQ(GetCapture(), m_slider);
    // Value under the thumb's centre: trunc(100 * (5 + 109 - 60) / 109) = 49.
    SendMessageW(m_slider, WM_MOUSEMOVE, MK_LBUTTON, Point(12, 60));
    EXPECT_EQ(Position(), 49);
    ExpectPosted(TakePosted(), WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 49), Handle(m_slider));
    // The release lies 40 pixels above the window, so y must be read as a signed 16-bit value. The
    // formula would give trunc(100 * (114 + 40) / 109) = 141, which is clamped to 100.
    SendMessageW(m_slider, WM_LBUTTONUP, 0, Point(12, -40));
    EXPECT_EQ(Position(), 100);
    EXPECT_EQ(GetCapture(), nullptr);
    // The release is told by wParam 0, not by SB_THUMBPOSITION as after a key or a wheel step.
    ExpectPosted(TakePosted(), WM_VSCROLL, 0, Handle(m_slider));

    SetControlWheelStep(2);
    // The cast keeps the low 16 bits of -120 for the high word, where the wheel distance travels.
    // A negative distance lowers the value by one step: 100 - 2 = 98.
    SendMessageW(m_slider, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    EXPECT_EQ(Position(), 98);
    ExpectPosted(TakePosted(), WM_VSCROLL, SB_THUMBPOSITION, Handle(m_slider));
    SendMessageW(m_slider, WM_LBUTTONDBLCLK, 0, 0);
    ExpectPosted(TakePosted(), WM_LBUTTONDBLCLK, 0, Handle(m_slider));
}

TEST_F(VSTest, ThumbIsDrawnWithoutItsKeyColourAndTheCachedThumbStaysIntact)
{
    HBITMAP thumb = Cached(L"IDB_VS_THUMB");
    HBITMAP back = Cached(L"IDB_VS_BACK");
    // The corner colour is taken before any painting and compared again at the end, so a paint
    // that altered the shared cached bitmap would show.
    const COLORREF key = BitmapPixel(thumb, 0, 0);
    SendMessageW(m_slider, SBM_SETPOS, 100, 0);
    // At the top the thumb stands at (2, 0); its corner shows the background.
    EXPECT_EQ(Pixel(m_slider, 2, 0), BitmapPixel(back, 2, 0));
    // The thumb is centred across the width, (24 - 20) / 2 = 2, so client x 12 is column 10 of the
    // thumb.
    EXPECT_EQ(Pixel(m_slider, 12, 5), BitmapPixel(thumb, 10, 5));
    EXPECT_EQ(BitmapPixel(thumb, 0, 0), key);
    EXPECT_EQ(SendMessageW(m_slider, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
}

TEST_F(VSTest, HoverTakesTheFocusAndShowsTheFocusedThumb)
{
    HBITMAP focused = Cached(L"IDB_VS_THUMB_F");
    // A move with no button held counts as hovering and must not drag the thumb.
    SendMessageW(m_slider, WM_MOUSEMOVE, 0, Point(12, 50));
    EXPECT_EQ(GetFocus(), m_slider);
    // Puts the thumb at the top, where client (12, 5) is again thumb pixel (10, 5), this time of
    // the focused bitmap.
    SendMessageW(m_slider, SBM_SETPOS, 100, 0);
    EXPECT_EQ(Pixel(m_slider, 12, 5), BitmapPixel(focused, 10, 5));
}

TEST_F(VSTest, CutSliderShowsItsFillBelowTheThumb)
{
    // This creator takes no background bitmap; what shows above the thumb is the panel's own
    // picture at (100, 20).
    HWND slider = CreateVSCut(m_instance, m_panel, ID + 1, 100, 20, 24, 120, 0, 100, L"IDB_VS_FILL",
                              L"IDB_VS_THUMB", L"IDB_VS_THUMB_F");
    ASSERT_NE(slider, nullptr);
    SendMessageW(slider, SBM_SETPOS, 50, 0);
    // Thumb top at 109 - trunc(109 * 50 / 100) = 55.
    EXPECT_TRUE(ShowsBitmap(slider, 0, 0, m_background, 100, 20, 24, 55));
    // The thumb covers rows 55 to 65. The fill is compared from row 70 to the bottom, 70 + 50 =
    // 120, and its rows line up with the control's, so it is uncovered rather than moved.
    EXPECT_TRUE(ShowsBitmap(slider, 0, 70, Cached(L"IDB_VS_FILL"), 0, 70, 24, 50));
}

// Face "IDB_KNOB_FACE" 40 x 40, pointers 6 x 6, range 100, radius 14.
class KnobTest : public ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        // The focused pointer comes before the plain one here, the reverse of the thumb order in
        // CreateVS. Swapping them would still compile.
        m_knob = CreateKnob(m_instance, m_panel, ID, 10, 10, 100, 14, L"IDB_KNOB_FACE",
                            L"IDB_KNOB_PTR_F", L"IDB_KNOB_PTR");
        ASSERT_NE(m_knob, nullptr);
    }

    LRESULT Position() const { return SendMessageW(m_knob, SBM_GETPOS, 0, 0); }

    HWND m_knob = nullptr;
};

TEST_F(KnobTest, KeyTurnsByTheWheelStep)
{
    EXPECT_EQ(Position(), 0);
    SendMessageW(m_knob, WM_KEYDOWN, VK_UP, 0);
    // Angle -2.3 + 0.8 = -1.5: trunc(0.8 / 4.6 * 100) = 17.
    EXPECT_EQ(Position(), 17);
    // The knob reports through WM_HSCROLL and carries the new position in the high word, unlike
    // the vertical slider's key message, which leaves that word 0.
    ExpectPosted(TakePosted(), WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 17), ShortHandle(m_knob));
    SendMessageW(m_knob, WM_KEYDOWN, VK_DOWN, 0);
    // The first VK_DOWN undoes the step up; the second would pass the lower end of -2.3 and has to
    // be held at 0.
    SendMessageW(m_knob, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(Position(), 0);
}

TEST_F(KnobTest, DragUpwardRaisesTheAngle)
{
    // The drag is relative: the distance from the press counts, not the place of the pointer. Ten
    // pixels add 0.5 to the angle, which is 0.05 a pixel.
    SendMessageW(m_knob, WM_LBUTTONDOWN, MK_LBUTTON, Point(20, 30));
    SendMessageW(m_knob, WM_MOUSEMOVE, MK_LBUTTON, Point(20, 20));
    // Ten pixels up: angle -1.8, trunc(0.5 / 4.6 * 100) = 10.
    EXPECT_EQ(Position(), 10);
    ExpectPosted(TakePosted(), WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 10), ShortHandle(m_knob));
    SendMessageW(m_knob, WM_LBUTTONUP, 0, Point(20, 20));
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(KnobTest, SetPosPointsThePointerAndWheelTurns)
{
    SendMessageW(m_knob, SBM_SETPOS, 50, 0);
    EXPECT_EQ(Position(), 50);
    // Angle 0 points up: the pointer's corner at (20 - 3, 20 - 14 - 3).
    EXPECT_TRUE(ShowsBitmap(m_knob, 17, 3, Cached(L"IDB_KNOB_PTR"), 0, 0, 6, 6));
    // A step of 1 turns the knob by 0.1, against 0.8 in the key test, which leaves the step alone.
    SetControlWheelStep(1);
    // A wheel distance of 0 also turns downward. From angle 0 this gives -0.1, and trunc(2.2 / 4.6
    // * 100) = 47.
    SendMessageW(m_knob, WM_MOUSEWHEEL, MAKEWPARAM(0, 0), 0);
    EXPECT_EQ(Position(), 47);
}

TEST_F(KnobTest, HoverTakesTheFocusOnlyWhileTheParentIsInFront)
{
    HBITMAP focused = Cached(L"IDB_KNOB_PTR_F");
    // A second top-level window is needed to take the foreground away from the panel; the knob
    // must then leave the focus where it is.
    HWND other = CreateWindowExW(0, L"ControlTestPanel", L"other", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                 100, nullptr, nullptr, m_instance, nullptr);
    ShowWindow(other, SW_SHOWNORMAL);
    SetForegroundWindow(other);
    SendMessageW(m_knob, WM_MOUSEMOVE, 0, Point(20, 20));
    EXPECT_NE(GetFocus(), m_knob);
    DestroyWindow(other);

    // Only the foreground window has changed when the same move is sent again, so the focus now
    // taken must come from that.
    SetForegroundWindow(m_panel);
    SendMessageW(m_knob, WM_MOUSEMOVE, 0, Point(20, 20));
    EXPECT_EQ(GetFocus(), m_knob);
    // Angle -2.3, lower left: (20 + trunc(-10.4) - 3, 20 - trunc(-9.3) - 3).
    EXPECT_TRUE(ShowsBitmap(m_knob, 7, 26, focused, 0, 0, 6, 6));
}

TEST_F(KnobTest, KnobWithoutARangeStaysAtZero)
{
    // With a range of 0 the share of the sweep cannot be worked out by dividing by the range. The
    // steps below take the key, set and paint paths with that range.
    HWND knob = CreateKnob(m_instance, m_panel, ID + 1, 60, 10, 0, 14, L"IDB_KNOB_FACE",
                           L"IDB_KNOB_PTR_F", L"IDB_KNOB_PTR");
    SendMessageW(knob, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(SendMessageW(knob, SBM_GETPOS, 0, 0), 0);
    SendMessageW(knob, SBM_SETPOS, 5, 0);
    // The colour is not used; the call gets the knob painted while position 5 is set on a range of
    // 0.
    Pixel(knob, 0, 0);
    SendMessageW(knob, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(SendMessageW(knob, SBM_GETPOS, 0, 0), 0);
}

// Background "IDB_ROUND_BACK" 48 x 48: centre (24, 24), radius 21.
class RoundVSTest : public ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        m_round = Create(ID, 0, 100);
        ASSERT_NE(m_round, nullptr);
    }

    HWND Create(int id, int minimum, int maximum)
    {
        // Size 0 x 0 again leaves the size to the background, 48 x 48. The face is named before
        // the background.
        return CreateRoundVS(m_instance, m_panel, id, 10, 10, 0, 0, minimum, maximum, 0, 0, 0,
                             L"IDB_ROUND_FACE", L"IDB_ROUND_BACK");
    }

    LRESULT Position() const { return SendMessageW(m_round, SBM_GETPOS, 0, 0); }

    HWND m_round = nullptr;
};

TEST_F(RoundVSTest, DisabledControlIgnoresPressesButKeysAndWheelWork)
{
    // The check state acts as the enable switch for the mouse: it is still 0 here, so the click
    // neither moves the value nor posts.
    Click(m_round, 44, 24);
    EXPECT_TRUE(TakePosted().empty());
    EXPECT_EQ(Position(), 0);
    SendMessageW(m_round, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(Position(), 1);
    ExpectPosted(TakePosted(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 1), Handle(m_round));
    SendMessageW(m_round, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    // A key moves by 1 and the wheel by 8, so 1 + 8 = 9. No step is set here, so the test needs
    // the default of 8 to be in force, whatever other tests have set.
    EXPECT_EQ(Position(), 9);
    SendMessageW(m_round, WM_KEYDOWN, VK_HOME, 0);
    // The effect of VK_HOME is left open: its messages are dropped and the position is not read.
    TakePosted();
    EXPECT_EQ(SendMessageW(m_round, BM_GETCHECK, 0, 0), 0);
}

TEST_F(RoundVSTest, PressTracksThePointerAndReleaseFinishes)
{
    SendSetCheck(m_round, 1);
    // Straight right of the centre: 90 - 225 + 360 = 225 degrees of arc.
    SendMessageW(m_round, WM_LBUTTONDOWN, MK_LBUTTON, Point(44, 24));
    // The marker's end points, 225 and 133 degrees, lie 268 degrees apart, and trunc(100 * 225 /
    // 268) = 83.
    EXPECT_EQ(Position(), 83);
    ExpectPosted(TakePosted(), WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 83), Handle(m_round));
    SendMessageW(m_round, WM_LBUTTONUP, 0, Point(44, 24));
    // The release repeats the value with SB_THUMBPOSITION, so the parent can tell the final value
    // from the tracked ones.
    ExpectPosted(TakePosted(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 83), Handle(m_round));
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(RoundVSTest, PointerStraightBelowIsBeyondTheSweep)
{
    SendSetCheck(m_round, 1);
    // Straight below is 180 - 225 + 360 = 315 degrees of arc, past the end of the sweep. Such a
    // press is ignored, not clamped to the maximum, and its release posts nothing either.
    SendMessageW(m_round, WM_LBUTTONDOWN, MK_LBUTTON, Point(24, 44));
    SendMessageW(m_round, WM_LBUTTONUP, 0, Point(24, 44));
    EXPECT_EQ(Position(), 0);
    EXPECT_TRUE(TakePosted().empty());
}

// One range and position, with the client pixel (x, y) where the centre of the cross is expected.
struct MarkerCase
{
    const char* name;
    int minimum;
    int maximum;
    int position;
    int x;
    int y;
};

Q57_PRINT_CASE_AS_NAME(MarkerCase)

class RoundVSMarker : public RoundVSTest, public ::testing::WithParamInterface<MarkerCase>
{
};

TEST_P(RoundVSMarker, BlackCrossMarksThePosition)
{
    const MarkerCase& c = GetParam();
    // In the empty-range case the maximum 9 lies below the minimum 10, and the marker must still
    // stand at the start, as for position 0 of 0 to 100.
    HWND round = Create(ID + 1, c.minimum, c.maximum);
    SendMessageW(round, SBM_SETPOS, c.position, 0);
    const COLORREF black = RGB(0, 0, 0);
    // Arms of 2 pixels: lines to 2 pixels away, their last pixel left out.
    EXPECT_EQ(Pixel(round, c.x, c.y), black);
    EXPECT_EQ(Pixel(round, c.x + 1, c.y), black);
    EXPECT_EQ(Pixel(round, c.x - 1, c.y), black);
    EXPECT_EQ(Pixel(round, c.x, c.y + 1), black);
    EXPECT_EQ(Pixel(round, c.x, c.y - 1), black);
    // The diagonal neighbour tells a cross from a filled square, which would pass the five checks
    // above.
    EXPECT_NE(Pixel(round, c.x + 1, c.y + 1), black);
}

// 225 degrees: (24 - 14, 24 + 14); 133 degrees: (24 + 15, 24 + 14).
INSTANTIATE_TEST_SUITE_P(Positions, RoundVSMarker,
                         ::testing::Values(MarkerCase{"MinimumAtLowerLeft", 0, 100, 0, 10, 38},
                                           MarkerCase{"MaximumAtLowerRight", 0, 100, 100, 39, 38},
                                           MarkerCase{"EmptyRangeStaysAtTheStart", 10, 9, 10, 10,
                                                      38}),
                         sim::CaseName());

TEST_F(ControlFixture, StereoMeterColumnsLightByPercent)
{
    HWND peak = CreatePeak(m_instance, m_panel, ID, 10, 10, 0, 0, L"IDB_VS_BACK", L"IDB_PEAK_BAR");
    ASSERT_NE(peak, nullptr);
    HBITMAP bar = Cached(L"IDB_PEAK_BAR");
    // Gets the first paint done, so the columns checked below come from the new level.
    Pixel(peak, 0, 0);
    // Bar 4 x 100 in 24 x 120: columns at x 9 and 14 from row 10.
    SendMessageW(peak, WM_SETLEVEL, 0, MAKELPARAM(50, 300));
    // The low word is the left level, the high word the right. At 50 percent rows 0 to 49 of the
    // bar stay dark, so row 49 is black and row 50 the first lit one.
    EXPECT_EQ(Pixel(peak, 9, 10 + 49), RGB(0, 0, 0));
    EXPECT_TRUE(ShowsBitmap(peak, 9, 10 + 50, bar, 0, 50, 4, 50));
    // The right level of 300 is held at 100 percent and lights all 100 rows.
    EXPECT_TRUE(ShowsBitmap(peak, 14, 10, bar, 0, 0, 4, 100));
    EXPECT_TRUE(TakePosted().empty());
}

TEST_F(ControlFixture, NumberDisplayWrapsAboveUpperAndShowsUpperBelowZero)
{
    // Only id and row differ between the displays, so equal numbers must give equal snapshots.
    auto create = [&](int id, int y) {
        return CreateDigitEx(m_instance, m_panel, id, 10, y, 40, 24, RGB(255, 255, 255),
                             RGB(0, 0, 0), 99, 0);
    };
    HWND display = create(ID, 10);
    HWND zero = create(ID + 1, 40);
    HWND upper = create(ID + 2, 70);
    SendMessageW(zero, SBM_SETPOS, 0, 0);
    SendMessageW(upper, SBM_SETPOS, 99, 0);

    SendMessageW(display, SBM_SETPOS, 100, 0);
    EXPECT_EQ(SendMessageW(display, SBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(Snapshot(display), Snapshot(zero));
    // The cast makes -1 a huge unsigned WPARAM. The control has to read it back as a signed number
    // to see it as below zero.
    SendMessageW(display, SBM_SETPOS, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(SendMessageW(display, SBM_GETPOS, 0, 0), 99);
    EXPECT_EQ(Snapshot(display), Snapshot(upper));
    // Without this the two equalities above would also hold for a display that draws nothing.
    EXPECT_NE(Snapshot(zero), Snapshot(upper));
    // A result of 1 tells Windows that the background needs no erasing.
    EXPECT_EQ(SendMessageW(display, WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(ControlFixture, TextLabelShowsItsNewText)
{
    auto create = [&](int id, int y, LPCWSTR text) {
        return CreateSmallText(m_instance, m_panel, id, 10, y, 60, 16, RGB(255, 255, 255),
                               RGB(20, 20, 20), text);
    };
    HWND label = create(ID, 10, L"CH 1");
    HWND reference = create(ID + 1, 40, L"CH 2");
    // Shows that the two texts do look different, so the later match can only come from the new
    // text.
    EXPECT_NE(Snapshot(label), Snapshot(reference));
    SendSetText(label, L"CH 2");
    // Must come before the snapshot, which gets the label painted and so ends the pending state.
    EXPECT_TRUE(HasPendingPaint(label));
    EXPECT_EQ(Snapshot(label), Snapshot(reference));
    EXPECT_EQ(Pixel(label, 0, 15), RGB(20, 20, 20));
}

TEST_F(ControlFixture, ThreeStateImageReportsThePressAndKeepsItsState)
{
    // The bitmap of state 0, the starting state, is passed last, after those of states 1 and 2.
    HWND image = CreateState3(m_instance, m_panel, ID, 10, 10, L"IDB_STATE_1", L"IDB_STATE_2",
                              L"IDB_STATE_0");
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(ShowsBitmap(image, 0, 0, Cached(L"IDB_STATE_0"), 0, 0, 16, 16));
    SendMessageW(image, WM_LBUTTONDOWN, MK_LBUTTON, Point(3, 3));
    // The press itself reports, with 0 in the high word of wParam; the release adds nothing.
    ExpectPosted(TakePosted(), WM_COMMAND, ID, ShortHandle(image));
    SendMessageW(image, WM_LBUTTONUP, 0, Point(3, 3));
    EXPECT_TRUE(TakePosted().empty());
    EXPECT_EQ(SendMessageW(image, BM_GETCHECK, 0, 0), 0);
    SendSetCheck(image, 2);
    EXPECT_TRUE(ShowsBitmap(image, 0, 0, Cached(L"IDB_STATE_2"), 0, 0, 16, 16));
    SendSetCheck(image, 7);
    // A state without a bitmap is stored as given, not clamped.
    EXPECT_EQ(SendMessageW(image, BM_GETCHECK, 0, 0), 7);
    // Forces a paint in state 7. No picture is expected, but the paint has to get through without
    // a matching bitmap.
    UpdateWindow(image);
}

// Pairs the state asked for at creation with the one the control must report.
struct State4Case
{
    const char* name;
    int initial;
    LRESULT state;
};

Q57_PRINT_CASE_AS_NAME(State4Case)

class State4Initial : public ControlFixture, public ::testing::WithParamInterface<State4Case>
{
};

TEST_P(State4Initial, StartsInTheGivenStateOrTheLast)
{
    const State4Case& c = GetParam();
    // Here the bitmaps are passed in the order of their states, unlike in CreateState3.
    HWND image = CreateState4(m_instance, m_panel, ID, 10, 10, L"IDB_STATE_0", L"IDB_STATE_1",
                              L"IDB_STATE_2", L"IDB_STATE_3", c.initial);
    ASSERT_NE(image, nullptr);
    // Values past the last state become 3, and so does -1, which therefore must not end up as 0.
    EXPECT_EQ(SendMessageW(image, BM_GETCHECK, 0, 0), c.state);
    // The name follows the expected state: an initial 7 gives state 3 and so "IDB_STATE_3".
    const std::wstring name = L"IDB_STATE_" + std::to_wstring(c.state);
    EXPECT_TRUE(ShowsBitmap(image, 0, 0, Cached(name.c_str()), 0, 0, 16, 16));
    Click(image, 3, 3);
    EXPECT_TRUE(TakePosted().empty());
}

INSTANTIATE_TEST_SUITE_P(States, State4Initial,
                         ::testing::Values(State4Case{"Two", 2, 2}, State4Case{"Seven", 7, 3},
                                           State4Case{"Four", 4, 3},
                                           State4Case{"NegativeIsLarge", -1, 3}),
                         sim::CaseName());

TEST_F(ControlFixture, TextOnBitmapButtonDrawsOverThePanelAndReportsClicks)
{
    HWND button = CreateTextBtnBmp(m_instance, m_panel, ID, 100, 2, 40, 14, RGB(0, 0, 0),
                                   RGB(255, 255, 255), L"MIX");
    ASSERT_NE(button, nullptr);
    // The corner lies outside the text and must show the panel's picture at the button's place,
    // not a fill colour.
    EXPECT_EQ(Pixel(button, 0, 0), BitmapPixel(m_background, 100, 2));
    Click(button, 5, 5);
    ExpectPosted(TakePosted(), WM_COMMAND, MAKEWPARAM(ID, 1), ShortHandle(button));
    // A click only reports; the check state changes through SendSetCheck alone.
    EXPECT_EQ(SendMessageW(button, BM_GETCHECK, 0, 0), 0);
    const std::vector<COLORREF> normal = Snapshot(button);
    SendSetCheck(button, 1);
    EXPECT_NE(Snapshot(button), normal);
    // The button asks for no keys, unlike the slider, which answers DLGC_WANTALLKEYS.
    EXPECT_EQ(SendMessageW(button, WM_GETDLGCODE, 0, 0), 0);
}

} // namespace

// The routing popup's window: the mouse captured through a drag, its port
// mutes, "Reset" with each answer, the close box, repainting after the panel
// rewrote the records, records outside the layout and the fixed links.
#include "controls/patchbay/tests/popups/PopupFixture.h"

#include <sim/message_box.h>
#include <sim/menu_choice.h>
#include <sim/user_input.h>

#include <cstring>

namespace {

class RoutingPopupTest : public PopupFixture
{
protected:
    // The toggles' control ids follow the port numbers, so port 2 has the id IDC_VRLO_PORT_MUTE +
    // 2.
    HWND Toggle(int port) const { return GetDlgItem(m_popup, IDC_VRLO_PORT_MUTE + port); }
    static LRESULT Check(HWND toggle) { return SendMessageW(toggle, BM_GETCHECK, 0, 0); }

    // Looks at the source's flag only; the count at the target end has to be checked separately.
    void ExpectNoCable(int port, int jack)
    {
        EXPECT_EQ(Link(port, jack).connected, 0) << "source " << jack << " of port " << port;
    }
};

TEST_F(RoutingPopupTest, ADragReleasedOutsideThePopupStillEndsAndRemovesTheCable)
{
    StoreCable(MME, 0, ASIO, 2);
    // Pressing on a connected source takes up its cable, so a release on no jack removes it.
    Press(JackCentre(MME, SOURCE, 0));
    EXPECT_EQ(GetCapture(), m_popup);
    EXPECT_TRUE(Notifications().empty()) << "nothing is told before the release";

    // Left of the popup, over the desktop.
    sim::MoveMouse(POINT{2, 300});
    // Only the capture brings mouse messages from outside the window to the popup; without it the
    // drag would never see its release.
    PumpMessages();
    sim::ReleaseMouseButton(sim::MouseButton::Left);
    PumpMessages();

    ExpectNoCable(MME, 0);
    EXPECT_EQ(Link(ASIO, 2).linkCount, 0);
    ExpectOneNotification();
    EXPECT_EQ(GetCapture(), nullptr);
    // The next press starts afresh: a click on empty space changes nothing.
    Drag(EMPTY_SPACE, EMPTY_SPACE);
    EXPECT_EQ(Link(ASIO, 2).linkCount, 0);
}

TEST_F(RoutingPopupTest, ALostCaptureEndsTheDragAsADropOffEveryJack)
{
    StoreCable(INPUT, 1, MME, 3);
    // This time the cable is taken up at its target end, so the record that must change is that of
    // INPUT source 1, not of the jack pressed.
    Press(JackCentre(MME, TARGET, 3));
    MoveTo(JackCentre(ASIO, TARGET, 1));
    ASSERT_EQ(GetCapture(), m_popup);

    // Giving the capture to another window makes Windows send WM_CAPTURECHANGED to the popup,
    // which has to end the drag without any button release.
    SetCapture(m_panel);
    PumpMessages();

    ExpectNoCable(INPUT, 1);
    EXPECT_EQ(Link(MME, 3).linkCount, 0);
    EXPECT_EQ(Link(ASIO, 1).linkCount, 0) << "the jack under the pointer took nothing";
    ExpectOneNotification();
    // The panel holds the capture now, so letting it go must not end the popup's drag a second
    // time.
    ReleaseCapture();
    PumpMessages();
    EXPECT_TRUE(Notifications().empty()) << "only a drag in progress ends";
}

TEST_F(RoutingPopupTest, APressAwayFromEveryJackTakesNoCapture)
{
    Press(EMPTY_SPACE);
    EXPECT_EQ(GetCapture(), nullptr);
    Release(EMPTY_SPACE);
    // The notification comes with the release even though no drag began and no record changed, so
    // a receiver can't take it as proof of a change.
    ExpectOneNotification();
}

TEST_F(RoutingPopupTest, PortTogglesFlipTheMuteOfTheirPortsFirstRecord)
{
    const HWND mme = Toggle(0);
    const HWND asio = Toggle(2);
    ASSERT_NE(mme, nullptr);
    ASSERT_NE(asio, nullptr);
    EXPECT_TRUE(IsWindowVisible(mme));
    EXPECT_TRUE(IsWindowVisible(asio));
    EXPECT_FALSE(IsWindowVisible(Toggle(1))) << "MMEDOLBY has no jacks";

    ClickControl(mme);
    EXPECT_EQ(Link(MME, 0).portMute, 1);
    EXPECT_EQ(Check(mme), 1);
    ExpectOneNotification();
    // Starts at 1 because record 0 is the MME record just muted; a mute spread over the port's
    // other jacks would show in records 1 to 3.
    for (int record = 1; record < PATCH_RECORDS; ++record) {
        EXPECT_EQ(m_block.links[record].portMute, 0) << "record " << record;
    }

    ClickControl(asio);
    EXPECT_EQ(Link(ASIO, 0).portMute, 1);
    ExpectOneNotification();

    ClickControl(mme);
    EXPECT_EQ(Link(MME, 0).portMute, 0);
    EXPECT_EQ(Check(mme), 0);
    ExpectOneNotification();
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(RoutingPopupTest, TheRecordDecidesTheToggleState)
{
    // The toggle flips itself when clicked; the popup sets it from the record.
    Link(MME, 0).portMute = 1;
    // Writing the record tells the popup nothing. The refresh asks for a repaint, and the toggles
    // take their state from the records when that paint runs, so UpdateWindow must come before the
    // check is read.
    RefreshVrloAdvanceWindow(m_popup);
    UpdateWindow(m_popup);
    ASSERT_EQ(Check(Toggle(0)), 1);
    ClickControl(Toggle(0));
    EXPECT_EQ(Link(MME, 0).portMute, 0);
    EXPECT_EQ(Check(Toggle(0)), 0);
}

TEST_F(RoutingPopupTest, ResetAnsweredWithCancelChangesNothingAndTellsNobody)
{
    StoreCable(MME, 1, ASIO, 0);
    Link(ASIO, 0).portMute = 1;
    const DrvSetBlock before = m_block;

    // The answer has to be waiting before the command is sent, because the box opens while the
    // command is being handled.
    sim::AnswerNextMessageBox(IDCANCEL);
    ASSERT_TRUE(sim::ChooseMenuCommand(m_popup, IDM_VRLO_RESET));
    PumpMessages();

    // Comparing the whole block covers the cable, its count and the mute, and also the fields
    // outside the records.
    EXPECT_EQ(std::memcmp(&before, &m_block, sizeof(m_block)), 0);
    EXPECT_TRUE(Notifications().empty());
    const std::vector<sim::ShownMessageBox> boxes = sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // A box without an owner does not disable the popup while it is open.
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text, L"Are you sure ?");
    EXPECT_EQ(boxes[0].caption, L"Reset Virelo settings");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OKCANCEL));
}

TEST_F(RoutingPopupTest, ResetAnsweredWithOkClearsEveryRecordAndRepaints)
{
    StoreCable(MME, 1, ASIO, 0);
    StoreCable(INPUT, 0, MME, 2);
    Link(MME, 0).portMute = 1;
    Link(ASIO, 0).portMute = 1;
    // Differs from the cleared value -1 on purpose, so a reset that skipped this field would be
    // caught.
    Link(MME, 2).inputSource = 0;
    UpdateWindow(m_popup);
    ASSERT_EQ(Check(Toggle(0)), 1);

    sim::AnswerNextMessageBox(IDOK);
    ASSERT_TRUE(sim::ChooseMenuCommand(m_popup, IDM_VRLO_RESET));
    PumpMessages();

    const PatchLink cleared{0, 0, 0, 0, 0, 0, -1};
    for (const PatchLink& link : m_block.links) {
        // Compares whole records, so counts left on former target jacks fail as well as leftover
        // cables.
        EXPECT_EQ(std::memcmp(&link, &cleared, sizeof(link)), 0);
    }
    ExpectOneNotification();
    EXPECT_TRUE(IsWindowVisible(m_popup));
    EXPECT_TRUE(HasPendingPaint(m_popup)) << "shown again, to be painted afresh";
    UpdateWindow(m_popup);
    EXPECT_EQ(Check(Toggle(0)), 0);
    EXPECT_EQ(Check(Toggle(2)), 0);
}

TEST_F(RoutingPopupTest, TheCloseBoxHidesThePopupWithItsCablesKept)
{
    StoreCable(ASIO, 2, MME, 0);
    Link(ASIO, 0).portMute = 1;
    UpdateWindow(m_popup);
    const std::vector<COLORREF> shown = Snapshot(m_popup);

    // The popup must only hide itself here: the default handling of SC_CLOSE goes on to WM_CLOSE,
    // which would destroy the window.
    SendMessageW(m_popup, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(m_popup));
    EXPECT_FALSE(IsWindowVisible(m_popup));
    ShowWindow(m_popup, SW_SHOW);
    PumpMessages();

    // An equal picture after hiding and showing means that the cables were neither lost nor drawn
    // differently.
    EXPECT_EQ(Snapshot(m_popup), shown);
    EXPECT_EQ(Check(Toggle(2)), 1);
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(RoutingPopupTest, RecordsRewrittenUnderTheOpenPopupAreShownOnceItIsRefreshed)
{
    // Runs the paint still due from showing the popup; otherwise the check for a pending paint
    // below would find that one.
    UpdateWindow(m_popup);
    const std::vector<COLORREF> empty = Snapshot(m_popup);

    // A preset load writes its records over the current ones.
    StoreCable(MME, 0, MME, 2);
    StoreCable(ASIO, 0, MME, 3);
    Link(MME, 0).portMute = 1;
    EXPECT_FALSE(HasPendingPaint(m_popup)) << "nothing told the popup yet";

    // Whoever rewrites the records has to make this call, since the popup does not watch them.
    RefreshVrloAdvanceWindow(m_popup);
    UpdateWindow(m_popup);

    EXPECT_NE(Snapshot(m_popup), empty);
    EXPECT_EQ(Check(Toggle(0)), 1);
    const POINT end = JackCentre(MME, TARGET, 2);
    EXPECT_TRUE(OfPenSet(Pixel(m_popup, end.x, end.y), MME)) << "the MME cable ends there";
}

// A record naming a port or jack the layout does not have: an MMEDOLBY
// output cabled to MME target 0, and an MME output whose target port is 7.
TEST_F(RoutingPopupTest, CablesOutsideTheLayoutAreNeitherDrawnNorTakenUp)
{
    UpdateWindow(m_popup);
    const std::vector<COLORREF> empty = Snapshot(m_popup);
    // Also raises the count of MME target 0 to 1, which the drags below must leave alone.
    StoreCable(MMEDOLBY, 0, MME, 0);
    Link(MME, 1) = PatchLink{1, 0, 7, TARGET, 9, 0, -1};
    RefreshVrloAdvanceWindow(m_popup);
    EXPECT_EQ(Snapshot(m_popup), empty) << "nothing drawn";

    // A press on MME target 0 starts a new cable there instead.
    Drag(JackCentre(MME, TARGET, 0), EMPTY_SPACE);
    // Taking up the stored cable would have cleared this flag and lowered the target's count to 0.
    EXPECT_EQ(Link(MMEDOLBY, 0).connected, 1);
    EXPECT_EQ(Link(MME, 0).linkCount, 1);
    // The source with the unknown target counts as free; a drop away leaves it.
    Drag(JackCentre(MME, SOURCE, 1), EMPTY_SPACE);
    EXPECT_EQ(Link(MME, 1).connected, 1);
    EXPECT_EQ(Link(MME, 1).targetPort, 7);
    // A press away and a release on the jack takes nothing either.
    Drag(EMPTY_SPACE, JackCentre(MME, TARGET, 0));
    EXPECT_EQ(Link(MMEDOLBY, 0).connected, 1);
    // A cable drawn from that source replaces the unknown one.
    Drag(JackCentre(MME, SOURCE, 1), JackCentre(ASIO, TARGET, 3));
    EXPECT_EQ(Link(MME, 1).targetPort, ASIO);
    EXPECT_EQ(Link(MME, 1).targetJack, 3);
    EXPECT_EQ(Link(ASIO, 3).linkCount, 1);
    // One for each of the four drags, including the three that changed nothing.
    EXPECT_EQ(Notifications().size(), 4u);
}

TEST_F(RoutingPopupTest, FixedLinksAlternateOnTheSixteenRecordsOnly)
{
    StoreCable(MME, 2, MME, 0);
    StoreCable(MME, 3, MME, 1);
    // Gives the fields outside the records recognisable values, so a write that strays into them
    // fails the final comparison.
    m_block.formatMarker = 0x11111111;
    m_block.mixCh34ToCh12 = 0x22222222;
    const DrvSetBlock stored = m_block;

    // The first command takes both cables away together with their counts; the second must bring
    // back the same bytes.
    SendMessageW(m_popup, WM_COMMAND, IDC_VRLO_FIXED_LINKS, 0);
    ExpectNoCable(MME, 2);
    ExpectNoCable(MME, 3);
    EXPECT_EQ(Link(MME, 0).linkCount, 0);
    EXPECT_EQ(Link(MME, 1).linkCount, 0);
    ExpectOneNotification();
    EXPECT_TRUE(IsWindowVisible(m_popup));

    SendMessageW(m_popup, WM_COMMAND, IDC_VRLO_FIXED_LINKS, 0);
    EXPECT_EQ(std::memcmp(&stored, &m_block, sizeof(m_block)), 0)
        << "the two cables back, nothing written beyond the records";
    ExpectOneNotification();
}

TEST_F(RoutingPopupTest, PointerMovesWithoutAButtonOrOutsideTheAreaDoNotTrack)
{
    Press(JackCentre(MME, SOURCE, 0));
    // Runs the paint caused by the press, so that a pending paint further down can only come from
    // the moves.
    UpdateWindow(m_popup);
    const std::vector<COLORREF> pressed = Snapshot(m_popup);

    // Each of these three moves breaks one condition: no button or key flag, x = 40 left of the
    // area, y = 450 below it. The later move to y = 449 still tracks, so 449 is the area's last
    // row.
    SendMessageW(m_popup, WM_MOUSEMOVE, 0, Point(200, 120));
    SendMessageW(m_popup, WM_MOUSEMOVE, MK_LBUTTON, Point(40, 120));
    SendMessageW(m_popup, WM_MOUSEMOVE, MK_LBUTTON, Point(200, 450));
    EXPECT_FALSE(HasPendingPaint(m_popup));
    EXPECT_EQ(Snapshot(m_popup), pressed);

    SendMessageW(m_popup, WM_MOUSEMOVE, MK_SHIFT, Point(309, 449));
    EXPECT_TRUE(HasPendingPaint(m_popup)) << "a key held tracks as well";
    // Lets go of the button pressed at the start, so that the drag is over before the popup is
    // destroyed.
    Release(EMPTY_SPACE);
}

TEST_F(RoutingPopupTest, MenuAndToggleCommandsStartNoDrag)
{
    ClickControl(Toggle(0));
    sim::AnswerNextMessageBox(IDCANCEL);
    sim::ChooseMenuCommand(m_popup, IDM_VRLO_RESET);
    PumpMessages();
    // Drops what the toggle click posted; only the picture and the capture matter from here on.
    Notifications();
    UpdateWindow(m_popup);
    const std::vector<COLORREF> idle = Snapshot(m_popup);
    // No press on a jack came before this release. Had the click or the menu command left a drag
    // open, the move and release would change the picture.
    Release(EMPTY_SPACE);
    EXPECT_EQ(Snapshot(m_popup), idle) << "no band, no highlight";
    EXPECT_EQ(GetCapture(), nullptr);
}

} // namespace

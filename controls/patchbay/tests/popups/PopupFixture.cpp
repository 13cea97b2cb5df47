/*
 * Creates the routing popup over the fixture's own block of records, moves a simulated mouse over
 * it, and supplies the jack positions and pen colours that the tests compare with. SetUp throws
 * away what creation posted, so the first Notifications call in a test returns only what that test
 * caused. The gestures run the pending messages after every mouse step, so a test can read the
 * records as soon as a gesture returns.
 */
#include "controls/patchbay/tests/popups/PopupFixture.h"

#include <sim/user_input.h>

POINT JackCentre(int port, int side, int jack)
{
    // The target column lies 39 pixels right of the source column: ASIO target jack 1 has its
    // centre at x = 176 + 39 + 12 = 227, y = 52 + 23 + 7 = 82.
    const int x = PORT_X[port] + (side == TARGET ? 39 : 0);
    return POINT{x + 12, 52 + 23 * jack + 7};
}

bool OfPenSet(COLORREF color, int set)
{
    // Step 0 would be black in every set and so accept the edge as well.
    for (int step = 1; step < PATCH_PEN_STEPS; ++step) {
        const int b = 80 * step;
        const COLORREF colours[PATCH_PEN_SETS] = {RGB(b, 0, 0), RGB(0, b, 0), RGB(0, b, b),
                                                  RGB(b, 0, b), RGB(b, b, 0)};
        if (color == colours[set]) {
            return true;
        }
    }
    return false;
}

void PopupFixture::SetUp()
{
    ControlFixture::SetUp();
    // The block starts zeroed, but a free record has -1 in its last field, the state "Reset"
    // restores too.
    for (PatchLink& link : m_block.links) {
        link = PatchLink{0, 0, 0, 0, 0, 0, -1};
    }
    m_popup = CreateVrloAdvanceWindow(m_instance, m_panel, IDC_VRLO, 5, 38, 4, 4, L"VR_F_VIRTUAL",
                                      L"VR_JAK_N", L"VR_JAK_F", m_block.links);
    ASSERT_NE(m_popup, nullptr);
    ShowWindow(m_popup, SW_SHOW);
    PumpMessages();
    Notifications();
}

void PopupFixture::TearDown()
{
    // TearDown also runs after the assertion in SetUp failed; the handle is then null and IsWindow
    // returns false.
    if (IsWindow(m_popup)) {
        DestroyWindow(m_popup);
    }
    ControlFixture::TearDown();
}

void PopupFixture::StoreCable(int sourcePort, int sourceJack, int targetPort, int targetJack)
{
    Link(sourcePort, sourceJack).connected = 1;
    Link(sourcePort, sourceJack).targetPort = targetPort;
    Link(sourcePort, sourceJack).targetSide = TARGET;
    Link(sourcePort, sourceJack).targetJack = targetJack;
    // The count lives in the target's record, so both ends must be written for the records to
    // agree.
    ++Link(targetPort, targetJack).linkCount;
}

void PopupFixture::MoveTo(POINT point)
{
    sim::MoveMouseToClient(m_popup, point.x, point.y);
    PumpMessages();
}

void PopupFixture::Press(POINT point)
{
    MoveTo(point);
    sim::PressMouseButton(sim::MouseButton::Left);
    PumpMessages();
}

void PopupFixture::Release(POINT point)
{
    MoveTo(point);
    sim::ReleaseMouseButton(sim::MouseButton::Left);
    PumpMessages();
}

void PopupFixture::Drag(POINT from, POINT to)
{
    Press(from);
    MoveTo(POINT{(from.x + to.x) / 2, (from.y + to.y) / 2});
    Release(to);
}

void PopupFixture::ClickControl(HWND window)
{
    sim::MoveMouseToClient(window, 3, 3);
    sim::ClickMouseButton(sim::MouseButton::Left);
    PumpMessages();
}

std::vector<Posted> PopupFixture::Notifications()
{
    return TakePosted();
}

void PopupFixture::ExpectOneNotification()
{
    const std::vector<Posted> posted = Notifications();
    // Stops here on an empty list, since the lines below read posted[0].
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(posted[0].wParam, static_cast<WPARAM>(MAKEWPARAM(IDC_VRLO, 0)));
    EXPECT_EQ(posted[0].lParam, Handle(m_popup));
}

// The routing popup as the panel creates it, over a settings block of its
// own, shown beside the panel, and a person's hand on the mouse.
#pragma once

#include "controls/patchbay/RoutingPopup.h"
#include "controls/tests/ControlFixture.h"

#include <ostream>
#include <vector>

inline bool operator==(const POINT& a, const POINT& b)
{
    return a.x == b.x && a.y == b.y;
}

inline bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& os, const POINT& p)
{
    return os << "(" << p.x << ", " << p.y << ")";
}

inline std::ostream& operator<<(std::ostream& os, const RECT& r)
{
    return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

constexpr int MME = 0;
constexpr int MMEDOLBY = 1;
constexpr int ASIO = 2;
constexpr int INPUT = 3;
constexpr int SOURCE = PATCH_SIDE_SOURCE;
constexpr int TARGET = PATCH_SIDE_TARGET;

// Left edge of each port's source column in the routing popup.
constexpr int PORT_X[PATCH_PORTS] = {89, 176, 176, 41};

// Where a cable ends on a jack: its centre.
POINT JackCentre(int port, int side, int jack);
// One of the lit strokes of pen set `set` (0 to 3: the source port's cables,
// 4: the rubber band), not its black edge.
bool OfPenSet(COLORREF color, int set);
// A point of the popup on no jack and inside the tracking area.
constexpr POINT EMPTY_SPACE = {70, 150};

class PopupFixture : public ControlFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    PatchLink& Link(int port, int jack) { return m_block.links[port * 4 + jack]; }
    // A cable written straight into the records, as a loaded preset has it.
    void StoreCable(int sourcePort, int sourceJack, int targetPort, int targetJack);

    // The person's gestures, with the popup's messages run after each step.
    void MoveTo(POINT point);
    void Press(POINT point);
    void Release(POINT point);
    void Drag(POINT from, POINT to);
    void ClickControl(HWND window);

    // The notifications the popup posted to the panel since the last call.
    std::vector<Posted> Notifications();
    void ExpectOneNotification();

    DrvSetBlock m_block{};
    HWND m_popup = nullptr;
};

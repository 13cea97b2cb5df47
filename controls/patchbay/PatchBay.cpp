/*
 * Turns mouse input into edits of the routing records and draws the result. A press picks the
 * fixed end of a cable, taking up an existing one if the jack has it; moves update the rubber band
 * and the lit jack; a release connects the two ends if they lie on opposite sides. Edits go
 * through m_links into the caller's records, which the drawing methods read again on each paint.
 * Changes only invalidate the owner window, and the owner has to call the drawing methods.
 */
#include "controls/patchbay/PatchBay.h"

#include "controls/patchbay/CableCurve.h"

#include <algorithm>

namespace {

constexpr int SIMPLE_DRAG_REPAINT_TOP = 66;

// Ports 0 MME, 1 MMEDOLBY (no jacks), 2 ASIO, 3 INPUT (hardware inputs).
PatchBayLayout MainLayout(int targetJackCount, int sourceJackCount)
{
    const int s = sourceJackCount;
    const int t = targetJackCount;
    // Each port lists dx, dy, sources and targets. Scans visit the larger of the two counts: with
    // t = 10 and s = 8 that is 10 records per port, while port 3 has 8 sources and no targets.
    return PatchBayLayout{&g_PatchJacks,
                          {{48, 0, s, t}, {135, 0, 0, 0}, {135, 0, s, t}, {0, 0, t - 2, 0}},
                          PATCH_RECORDS / PATCH_PORTS,
                          std::max(t, s),
                          RECT{40, 40, 310, 450},
                          false};
}

// The port blocks are packed without gaps, since the stride equals the jack count: with n = 4,
// port 2 starts at record 8. The zero right and bottom of the repaint rectangle are placeholders
// that Repaint replaces with the client's edges.
PatchBayLayout SimpleLayout(int n)
{
    return PatchBayLayout{&g_PatchJacksSimple,
                          {{87, 15, n, n}, {174, 15, n, 0}, {261, 15, n, n}, {39, 15, n, 0}},
                          n,
                          n,
                          RECT{0, SIMPLE_DRAG_REPAINT_TOP, 0, 0},
                          true};
}

// Set s, step j: width 10 - 3j, intensity 80j, black edge to bright core.
COLORREF PenColour(int set, int step)
{
    const int b = 80 * step;
    switch (set) {
    case 0: return RGB(b, 0, 0);
    case 1: return RGB(0, b, 0);
    case 2: return RGB(0, b, b);
    case 3: return RGB(b, 0, b);
    default: return RGB(b, b, 0);
    }
}

} // namespace

CPatchBay::CPatchBay(HWND owner, int targetJackCount, int sourceJackCount, int originX, int originY,
                     HBITMAP litBitmap, HBITMAP jackBitmap, PatchLink* links)
    : CPatchBay(owner, MainLayout(targetJackCount, sourceJackCount), originX, originY, litBitmap,
                jackBitmap, links)
{
}

CPatchBay::CPatchBay(HWND owner, const PatchBayLayout& layout, int originX, int originY,
                     HBITMAP litBitmap, HBITMAP jackBitmap, PatchLink* links)
    : m_hOwner(owner), m_links(links, layout.blockStride, layout.recordsPerPort),
      m_dragRepaint(layout.dragRepaint), m_dragRepaintToClientEdge(layout.dragRepaintToClientEdge)
{
    for (int set = 0; set < PATCH_PEN_SETS; ++set) {
        for (int step = 0; step < PATCH_PEN_STEPS; ++step) {
            LOGBRUSH& brush = m_penBrushes[set][step];
            brush = LOGBRUSH{BS_SOLID, PenColour(set, step), 0};
            m_pens[set][step] =
                ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_BEVEL,
                             10 - 3 * step, &brush, 0, nullptr);
        }
    }
    for (int p = 0; p < PATCH_PORTS; ++p) {
        const PatchPortPlace& place = layout.ports[p];
        m_ports[p] =
            std::make_unique<CPatchPort>(place.sources, place.targets, originX + place.dx,
                                         originY + place.dy, litBitmap, jackBitmap, *layout.jacks);
    }
}

CPatchBay::~CPatchBay()
{
    for (auto& set : m_pens) {
        for (HPEN pen : set) {
            // ExtCreatePen returns null on failure, so a slot may be empty.
            if (pen) {
                DeleteObject(pen);
            }
        }
    }
}

CPatchBaySimple::CPatchBaySimple(HWND owner, int jackCount, int originX, int originY,
                                 HBITMAP litBitmap, HBITMAP jackBitmap, PatchLink* links)
    : CPatchBay(owner, SimpleLayout(jackCount), originX, originY, litBitmap, jackBitmap, links)
{
}

void CPatchBay::Connect(int targetPort, int targetSide, int targetJack, int sourcePort,
                        int sourceJack)
{
    m_links.Connect(targetPort, targetSide, targetJack, sourcePort, sourceJack);
}

void CPatchBay::Disconnect(int port, int jack)
{
    m_links.Disconnect(port, jack);
}

bool CPatchBay::FindLinkTo(int port, int side, int jack, int& sourcePort, int& sourceJack) const
{
    return m_links.FindLinkTo(port, side, jack, sourcePort, sourceJack);
}

void CPatchBay::DisconnectTarget(int port, int side, int jack)
{
    m_links.DisconnectTarget(port, side, jack);
}

void CPatchBay::ClearAll()
{
    m_links.ClearAll();
}

bool CPatchBay::JackAt(int x, int y, PatchJack& found) const
{
    // Ports are tried in ascending order, so the lowest-numbered one wins where areas overlap. The
    // port number is set only on a hit.
    for (int p = 0; p < PATCH_PORTS; ++p) {
        if (m_ports[p]->HitTest(x, y, found.side, found.jack)) {
            found.port = p;
            return true;
        }
    }
    return false;
}

bool CPatchBay::CableShown(int sourcePort, int sourceJack, const PatchLink& link) const
{
    // The target port comes from a record and is checked before it indexes m_ports; sourcePort is
    // not, so callers must pass a valid one.
    if (link.targetPort < 0 || link.targetPort >= PATCH_PORTS) {
        return false;
    }
    return m_ports[sourcePort]->HasJack(PATCH_SIDE_SOURCE, sourceJack) &&
           m_ports[link.targetPort]->HasJack(link.targetSide, link.targetJack);
}

bool CPatchBay::FindShownLinkTo(int port, int jack, int& sourcePort, int& sourceJack) const
{
    // The filter passes over links that are not drawn, so the mouse cannot pick up a cable the
    // user does not see.
    return m_links.FindLinkWhere(
        port, PATCH_SIDE_TARGET, jack, sourcePort, sourceJack,
        [this](int p, int j, const PatchLink& link) { return CableShown(p, j, link); });
}

bool CPatchBay::JackCentre(const PatchJack& jack, POINT& centre) const
{
    int x = 0;
    int y = 0;
    // The range test must come first, as it guards the index into m_ports. On failure centre keeps
    // its old value.
    if (jack.port < 0 || jack.port >= PATCH_PORTS ||
        !m_ports[jack.port]->GetJackCentre(jack.side, jack.jack, x, y)) {
        return false;
    }
    centre = POINT{x, y};
    return true;
}

void CPatchBay::SetLit(const PatchJack& jack, int lit)
{
    if (jack.port >= 0 && jack.port < PATCH_PORTS) {
        m_ports[jack.port]->SetLit(jack.side, jack.jack, lit);
    }
}

// Chooses the end that stays fixed during the drag. Pressing a target jack fed by source jack 3 of
// port 0 makes that source jack the start and disconnects the cable, so the pressed end follows
// the pointer. Pressing a jack with no visible cable starts a new one at the pointer; pressing
// elsewhere changes nothing.
void CPatchBay::OnButtonDown(int x, int y)
{
    PatchJack pressed{};
    if (!JackAt(x, y, pressed)) {
        return;
    }
    int sourcePort = 0;
    int sourceJack = 0;
    const PatchLink* link = m_links.Record(pressed.port, pressed.jack);
    if (pressed.side == PATCH_SIDE_SOURCE && link && link->connected != 0 &&
        CableShown(pressed.port, pressed.jack, *link)) {
        // The loose end is taken up; the target end stays where it is.
        m_start = PatchJack{link->targetPort, link->targetSide, link->targetJack};
        JackCentre(m_start, m_anchor);
        // This comes after m_start is filled because link points at the very record being
        // disconnected.
        m_links.Disconnect(pressed.port, pressed.jack);
    } else if (pressed.side == PATCH_SIDE_TARGET &&
               FindShownLinkTo(pressed.port, pressed.jack, sourcePort, sourceJack)) {
        m_start = PatchJack{sourcePort, PATCH_SIDE_SOURCE, sourceJack};
        JackCentre(m_start, m_anchor);
        m_links.Disconnect(sourcePort, sourceJack);
    } else {
        ClearRubberBand();
        m_start = pressed;
        m_anchor = POINT{x, y};
    }
    // OnDrag takes a hover equal to the start to mean that no other jack needs darkening.
    m_hover = m_start;
    SetLit(pressed, 1);
    m_dragging = 1;
    m_moved = 0;
    // m_dragging must already be 1, or this call returns at once. It runs OnDrag, which sets
    // m_moved, so even a press and release on the same jack takes the first branch of OnButtonUp,
    // where a cable just taken up is connected again.
    TrackRubberBand(x, y);
    Repaint(nullptr);
}

void CPatchBay::OnDrag(int x, int y)
{
    m_moved = 1;
    PatchJack found{};
    // Over empty space or the same jack nothing changes, so the last jack reached stays lit until
    // another is found.
    if (!JackAt(x, y, found) || found == m_hover) {
        return;
    }
    // The start jack keeps its light while the pointer moves on.
    if (!(m_hover == m_start)) {
        SetLit(m_hover, 0);
    }
    m_hover = found;
    // A cable cannot end on the start's own side, so those jacks stay dark.
    if (found.side != m_start.side) {
        SetLit(found, 1);
    }
}

void CPatchBay::TrackRubberBand(int x, int y)
{
    if (m_dragging != 1) {
        return;
    }
    OnDrag(x, y);
    CableCurve(m_anchor, POINT{x, y}, m_band);
    Repaint(&m_dragRepaint);
}

void CPatchBay::OnButtonUp(int x, int y)
{
    PatchJack found{};
    // A release off the jacks connects nothing, so a cable taken up by the press stays
    // disconnected.
    const bool hit = JackAt(x, y, found);
    if (hit && m_moved == 1) {
        if (found.side != m_start.side) {
            // Connect wants the target end first, so the direction of the drag decides which jack
            // is passed where.
            if (found.side == PATCH_SIDE_SOURCE) {
                m_links.Connect(m_start.port, m_start.side, m_start.jack, found.port, found.jack);
            } else {
                m_links.Connect(found.port, PATCH_SIDE_TARGET, found.jack, m_start.port,
                                m_start.jack);
            }
        }
        SetLit(m_start, 0);
        SetLit(found, 0);
    } else if (hit) {
        // No drag: the released jack's cable is pulled out.
        int sourcePort = found.port;
        int sourceJack = found.jack;
        const PatchLink* link = m_links.Record(found.port, found.jack);
        // A source jack names its own record. For a target jack, FindShownLinkTo replaces the pair
        // with the source end of the cable, which is what Disconnect needs.
        const bool shown =
            found.side == PATCH_SIDE_TARGET
                ? FindShownLinkTo(found.port, found.jack, sourcePort, sourceJack)
                : link && link->connected != 0 && CableShown(found.port, found.jack, *link);
        if (shown) {
            m_links.Disconnect(sourcePort, sourceJack);
        }
        SetLit(found, 0);
    }
    // The panel sends the block after every release, edit or not.
    m_links.Recount();
    // InvalidateRect only marks the area for a later paint, so the resets below are done before
    // the window is drawn.
    Repaint(nullptr);
    m_moved = 0;
    m_dragging = 0;
    ClearRubberBand();
    for (auto& port : m_ports) {
        port->ClearLit();
    }
}

void CPatchBay::DrawAllJacks(HDC hdc)
{
    for (auto& port : m_ports) {
        port->DrawJacks(hdc);
    }
}

void CPatchBay::DrawCables(HDC hdc)
{
    for (int p = 0; p < PATCH_PORTS; ++p) {
        for (int j = 0; j < m_links.RecordsPerPort(); ++j) {
            const PatchLink* link = m_links.Record(p, j);
            // Each record belongs to one source jack and holds at most one cable. CableShown has
            // checked both ends, so the JackCentre results below are not tested.
            if (!link || link->connected == 0 || !CableShown(p, j, *link)) {
                continue;
            }
            POINT source{};
            POINT target{};
            JackCentre(PatchJack{p, PATCH_SIDE_SOURCE, j}, source);
            JackCentre(PatchJack{link->targetPort, link->targetSide, link->targetJack}, target);
            POINT curve[4];
            CableCurve(source, target, curve);
            StrokeCurve(hdc, curve, p);
        }
    }
}

void CPatchBay::DrawRubberBand(HDC hdc)
{
    StrokeCurve(hdc, m_band, PATCH_BAND_PEN_SET);
}

void CPatchBay::ClearRubberBand()
{
    std::fill(std::begin(m_band), std::end(m_band), POINT{0, 0});
}

void CPatchBay::StrokeCurve(HDC hdc, const POINT curve[4], int penSet)
{
    // The strokes lie on top of one another from wide and dark to narrow and bright: widths 10, 7,
    // 4 and 1 with intensities 0, 80, 160 and 240. In the reverse order the black stroke would
    // cover the rest.
    for (HPEN pen : m_pens[penSet]) {
        HGDIOBJ previous = SelectObject(hdc, pen);
        PolyBezier(hdc, curve, 4);
        // A pen still selected into a DC cannot be deleted properly, so each one is taken out
        // again before the destructor can reach it.
        SelectObject(hdc, previous);
    }
}

void CPatchBay::Repaint(const RECT* area) const
{
    if (!m_hOwner) {
        return;
    }
    RECT repaint = area ? *area : RECT{};
    // In a client area of 500 by 400, the simple layout's rectangle (0, 66, 0, 0) becomes (0, 66,
    // 500, 400). It is worked out on each call, so it follows a resized window.
    if (area && m_dragRepaintToClientEdge) {
        RECT client{};
        GetClientRect(m_hOwner, &client);
        repaint.right = client.right;
        repaint.bottom = client.bottom;
    }
    InvalidateRect(m_hOwner, area ? &repaint : nullptr, TRUE);
}

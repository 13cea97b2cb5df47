// The patch-bay model behind the routing popups: the four ports and their
// jacks, the rules by which presses, drags and releases edit the routing
// records, and the drawing of jacks, cables and the rubber band. The cables
// are the records themselves (the panel's DrvSet links, edited in place);
// the model keeps no copy of them.
#pragma once

#include "controls/patchbay/PatchLinks.h"
#include "controls/patchbay/PatchPort.h"

#include <windows.h>

#include <memory>

constexpr int PATCH_PEN_SETS = 5; // one per source port, then the rubber band
constexpr int PATCH_PEN_STEPS = 4;
constexpr int PATCH_BAND_PEN_SET = 4;

struct PatchJack
{
    int port;
    int side;
    int jack;
    bool operator==(const PatchJack& other) const
    {
        return port == other.port && side == other.side && jack == other.jack;
    }
};

// Where a model puts its ports, relative to its origin.
struct PatchPortPlace
{
    int dx;
    int dy;
    int sources;
    int targets;
};

struct PatchBayLayout
{
    const PatchJackStyle* jacks;
    PatchPortPlace ports[PATCH_PORTS];
    int blockStride;              // records from one port's block to the next
    int recordsPerPort;           // records of each port that every scan visits
    RECT dragRepaint;             // what a rubber-band step repaints
    bool dragRepaintToClientEdge; // right and bottom: the client's own
};

class CPatchBay
{
public:
    CPatchBay(HWND owner, int targetJackCount, int sourceJackCount, int originX, int originY,
              HBITMAP litBitmap, HBITMAP jackBitmap, PatchLink* links);
    ~CPatchBay();
    CPatchBay(const CPatchBay&) = delete;
    CPatchBay& operator=(const CPatchBay&) = delete;

    // Editing rules.
    void Connect(int targetPort, int targetSide, int targetJack, int sourcePort, int sourceJack);
    void Disconnect(int port, int jack);
    bool FindLinkTo(int port, int side, int jack, int& sourcePort, int& sourceJack) const;
    void DisconnectTarget(int port, int side, int jack);
    void ClearAll();

    // Mouse rules, in the owner's client coordinates.
    void OnButtonDown(int x, int y);
    void TrackRubberBand(int x, int y);
    void OnDrag(int x, int y);
    void OnButtonUp(int x, int y);

    void DrawAllJacks(HDC hdc);
    void DrawCables(HDC hdc);
    void DrawRubberBand(HDC hdc);
    void ClearRubberBand();

    // From a press on a jack to the next release.
    bool IsDragging() const { return m_dragging != 0; }
    bool ShowsRubberBand() const { return m_moved != 0 || m_dragging != 0; }
    CPatchLinks& Links() { return m_links; }
    const CPatchLinks& Links() const { return m_links; }
    const CPatchPort& Port(int port) const { return *m_ports[port]; }

protected:
    CPatchBay(HWND owner, const PatchBayLayout& layout, int originX, int originY, HBITMAP litBitmap,
              HBITMAP jackBitmap, PatchLink* links);

private:
    bool JackAt(int x, int y, PatchJack& found) const;
    // Only a cable with both ends on jacks of the layout is drawn, and only
    // such a cable can be taken up by the mouse.
    bool CableShown(int sourcePort, int sourceJack, const PatchLink& link) const;
    bool FindShownLinkTo(int port, int jack, int& sourcePort, int& sourceJack) const;
    bool JackCentre(const PatchJack& jack, POINT& centre) const;
    void SetLit(const PatchJack& jack, int lit);
    void StrokeCurve(HDC hdc, const POINT curve[4], int penSet);
    void Repaint(const RECT* area) const;

    std::unique_ptr<CPatchPort> m_ports[PATCH_PORTS];
    PatchJack m_hover{};
    PatchJack m_start{};
    HWND m_hOwner;
    POINT m_band[4]{};
    POINT m_anchor{};
    HPEN m_pens[PATCH_PEN_SETS][PATCH_PEN_STEPS]{};
    LOGBRUSH m_penBrushes[PATCH_PEN_SETS][PATCH_PEN_STEPS]{};
    CPatchLinks m_links;
    RECT m_dragRepaint;
    bool m_dragRepaintToClientEdge;
    int m_moved = 0;
    int m_dragging = 0;
};

// The simple popup's model: one jack count n for every column that has
// jacks, ports of n records each, the simple popup's jacks.
class CPatchBaySimple : public CPatchBay
{
public:
    CPatchBaySimple(HWND owner, int jackCount, int originX, int originY, HBITMAP litBitmap,
                    HBITMAP jackBitmap, PatchLink* links);
};

/*
 * Lets the user assign a channel to each output, writing straight into the caller's channelMap.
 * The popup's state is a record attached to the window in WM_CREATE and filled in by
 * CreateOutputRoutingWindow once the window exists. Button and menu commands arrive in OnCommand,
 * which changes the map or the pairing, refreshes the labels and posts WM_COMMAND with the popup's
 * id to the owner. The window class must be registered before the popup is created.
 */
#include "controls/patchbay/OutputRoutingPopup.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"
#include "controls/Controls.h"
#include "controls/patchbay/PatchPopup.h"

#include <algorithm>
#include <cwchar>

namespace {

constexpr int ROW_TOP = 34;
constexpr int ROW_PITCH = 23;
constexpr int DOWN_X = 48;
constexpr int LABEL_X = 70;
constexpr int LABEL_WIDTH = 20;
constexpr int LABEL_HEIGHT = 23;
constexpr int UP_X = 92;
constexpr COLORREF LABEL_TEXT = 0x989796;
constexpr COLORREF LABEL_FILL = 0x1A1816;

void ShowChannel(const OutputRoutingRecord& r, int output)
{
    WCHAR text[16];
    // Channels are stored from 0 but shown from 1.
    swprintf(text, 16, L"%d", r.channelMap[output] + 1);
    SendSetText(r.numberLabels[output], text);
}

void Notify(HWND popup, const OutputRoutingRecord& r)
{
    // For a popup window GetParent returns the owner, so the message goes to the window given at
    // creation.
    PostMessageW(GetParent(popup), WM_COMMAND, MAKEWPARAM(r.id, 0),
                 reinterpret_cast<LPARAM>(popup));
}

void Redraw(HWND popup)
{
    RedrawWindow(popup, nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

// Output i alone, or with its partner (i + 1 for even i, i - 1 for odd)
// while the outputs are paired and the partner exists.
int MovingOutputs(const OutputRoutingRecord& r, int output, int moving[2])
{
    moving[0] = output;
    // With three linked outputs, output 2 gets partner 3, which fails the test below, so it moves
    // alone.
    const int partner = output % 2 == 0 ? output + 1 : output - 1;
    if (r.linked && partner < r.outputCount) {
        moving[1] = partner;
        return 2;
    }
    return 1;
}

void Move(HWND popup, OutputRoutingRecord& r, int output, int step)
{
    int moving[2];
    const int count = MovingOutputs(r, output, moving);
    // A pair moves as a whole or not at all, which keeps the distance between its two channels.
    // With four outputs and outputs 2 and 3 on channels 2 and 3, a step of +1 would need channel
    // 4, so neither moves. Nothing is swapped: two outputs may end up on the same channel.
    const bool fits = std::all_of(moving, moving + count, [&](int o) {
        const int channel = r.channelMap[o] + step;
        return channel >= 0 && channel < r.outputCount;
    });
    if (fits) {
        for (int k = 0; k < count; ++k) {
            r.channelMap[moving[k]] += step;
            ShowChannel(r, moving[k]);
        }
    }
    // The owner is told even when the step was refused.
    Notify(popup, r);
}

void ShowOddButtons(const OutputRoutingRecord& r, bool shown)
{
    // While the outputs are linked, the buttons of an even row move its odd partner too, so the
    // odd rows need none of their own.
    for (int i = 1; i < r.outputCount; i += 2) {
        ShowWindow(r.downButtons[i], shown ? SW_SHOW : SW_HIDE);
        ShowWindow(r.upButtons[i], shown ? SW_SHOW : SW_HIDE);
    }
}

void ToggleLink(HWND popup, OutputRoutingRecord& r)
{
    // The flag has to change before Redraw, which paints at once and picks the background by it.
    r.linked = !r.linked;
    ShowOddButtons(r, !r.linked);
    Redraw(popup);
    SendSetCheck(r.linkToggle, r.linked);
    Notify(popup, r);
}

void Reset(HWND popup, OutputRoutingRecord& r)
{
    if (MessageBoxW(nullptr, L"Are you sure ?", L"Reset output channels", MB_OKCANCEL) != IDOK) {
        return;
    }
    for (int i = 0; i < r.outputCount; ++i) {
        r.channelMap[i] = i;
        ShowChannel(r, i);
    }
    r.linked = 0;
    ShowOddButtons(r, true);
    SendSetCheck(r.linkToggle, 0);
    Notify(popup, r);
    // Hiding and showing the popup gets it painted again, now with the unlinked background; Reset
    // makes no Redraw call of its own.
    ShowWindow(popup, SW_HIDE);
    ShowWindow(popup, SW_SHOW);
}

void OnCommand(HWND popup, OutputRoutingRecord& r, int id)
{
    // With at most eight outputs the id ranges cannot meet: up buttons end at 0x1897, down buttons
    // at 0x1907. The menu item comes through the same WM_COMMAND path as the buttons.
    if (id >= IDC_OUTPUT_ROUTING_UP && id < IDC_OUTPUT_ROUTING_UP + r.outputCount) {
        Move(popup, r, id - IDC_OUTPUT_ROUTING_UP, +1);
    } else if (id >= IDC_OUTPUT_ROUTING_DOWN && id < IDC_OUTPUT_ROUTING_DOWN + r.outputCount) {
        Move(popup, r, id - IDC_OUTPUT_ROUTING_DOWN, -1);
    } else if (id == IDC_OUTPUT_ROUTING_LINK) {
        ToggleLink(popup, r);
    } else if (id == IDM_OUTPUT_ROUTING_RESET) {
        Reset(popup, r);
    }
}

} // namespace

HWND CreateOutputRoutingWindow(HINSTANCE instance, HWND owner, int id, int x, int y, int linkX,
                               int linkY, int outputCount, LPCWSTR otherBackgroundName,
                               LPCWSTR backgroundName, LPCWSTR furtherName1, LPCWSTR furtherName2,
                               int* channelMap)
{
    HBITMAP other = LoadBitmapCached(instance, otherBackgroundName);
    HBITMAP background = LoadBitmapCached(instance, backgroundName);
    LoadBitmapCached(instance, furtherName1);
    LoadBitmapCached(instance, furtherName2);

    const SIZE size = MenuPopupSize(other);
    HMENU menu = CreateMenu();
    AppendMenuW(menu, MF_STRING, IDM_OUTPUT_ROUTING_RESET, L"Reset");
    HWND popup = CreateWindowExW(0, L"Tav_OutputRoutingClass", L"Virelo Routing",
                                 WS_POPUPWINDOW | WS_DLGFRAME, x, y, size.cx, size.cy, owner, menu,
                                 instance, nullptr);
    if (!popup) {
        // A menu belongs to its window only once the window exists, so after a failed creation it
        // must be destroyed by hand.
        DestroyMenu(menu);
        return nullptr;
    }
    // WM_CREATE has already run inside CreateWindowExW, so the record can be fetched here.
    OutputRoutingRecord* r = ControlRecord<OutputRoutingRecord>(popup);
    r->id = id;
    // The record has room for eight rows.
    r->outputCount = channelMap ? std::clamp(outputCount, 0, OUTPUT_ROUTING_MAX_OUTPUTS) : 0;
    r->background = background;
    r->otherBackground = other;
    r->linked = 0;
    // The array is edited in place and must outlive the popup's use of it. When it is null,
    // outputCount is 0 and no row loop touches it.
    r->channelMap = channelMap;
    r->linkToggle = CreateTogle(instance, popup, IDC_OUTPUT_ROUTING_LINK, linkX, linkY,
                                L"OUTPUT_ROUTING_LINK_OFF", L"OUTPUT_ROUTING_LINK_ON");
    for (int i = 0; i < r->outputCount; ++i) {
        const int row = ROW_TOP + ROW_PITCH * i;
        // An entry beyond the last channel falls back to the output's own number: with four
        // outputs, a 6 at index 1 becomes 1. The caller's array is changed by this.
        if (channelMap[i] >= r->outputCount) {
            channelMap[i] = i;
        }
        r->downButtons[i] = CreateTogle(instance, popup, IDC_OUTPUT_ROUTING_DOWN + i, DOWN_X, row,
                                        L"OUTPUT_ROUTING_DOWN", L"OUTPUT_ROUTING_DOWN");
        WCHAR text[16];
        swprintf(text, 16, L"%d", channelMap[i] + 1);
        r->numberLabels[i] =
            CreateSmallText(instance, popup, IDC_OUTPUT_ROUTING_NUMBER + i, LABEL_X, row,
                            LABEL_WIDTH, LABEL_HEIGHT, LABEL_TEXT, LABEL_FILL, text);
        r->upButtons[i] = CreateTogle(instance, popup, IDC_OUTPUT_ROUTING_UP + i, UP_X, row,
                                      L"OUTPUT_ROUTING_UP", L"OUTPUT_ROUTING_UP");
    }
    return popup;
}

void PaintOutputRouting(HDC hdc, const RECT& clientRect, const OutputRoutingRecord& record)
{
    CMemoryCanvas canvas(hdc, clientRect.right, clientRect.bottom);
    DrawBitmap(canvas.Dc(), 0, 0, clientRect.right, clientRect.bottom,
               record.linked ? record.otherBackground : record.background);
    canvas.CopyTo(hdc);
}

LRESULT CALLBACK OutputRoutingWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The record must be attached before the lookup below; a message that finds no record gets the
    // default handling.
    if (message == WM_CREATE) {
        return AttachControlRecord<OutputRoutingRecord>(window);
    }
    OutputRoutingRecord* r = ControlRecord<OutputRoutingRecord>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_DESTROY: DetachControlRecord<OutputRoutingRecord>(window); return 0;
    // Skipping the erase avoids flicker, as WM_PAINT draws the background bitmap itself.
    case WM_ERASEBKGND: return 0;
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case WM_PAINT: {
        CPaintScope paint(window);
        RECT client{};
        GetClientRect(window, &client);
        PaintOutputRouting(paint.Dc(), client, *r);
        return 0;
    }
    case WM_SHOWWINDOW:
        // Rereading the map here picks up changes the caller made to it since the labels were last
        // written.
        for (int i = 0; i < r->outputCount; ++i) {
            ShowChannel(*r, i);
        }
        return 0;
    case WM_LBUTTONDOWN: return 0;
    case WM_LBUTTONUP: Notify(window, *r); return 0;
    case WM_COMMAND: OnCommand(window, *r, LOWORD(wParam)); return 0;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam internally, so they are masked off before the
        // comparison. Closing only hides the popup, which keeps its record and controls for the
        // next time it is shown.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            ShowWindow(window, SW_HIDE);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Saves PNG pictures of every control class in its states, drawn on the
// host stand-in from the panel's own bitmaps:
//   control-gallery OUTPUT_DIR
// panel.png: the two channel strips and the MIX switch as the panel lays
// them out; controls.png: the further classes and the framework's buttons.
#include "controls/Controls.h"
#include "controls/WndBase.h"

#include <sim/machine.h>
#include <sim/resources.h>
#include <sim/screen.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// main registers this class before the first CreateGalleryWindow call and unregisters it by the
// same name once both pictures are done.
constexpr WCHAR GALLERY_CLASS[] = L"ControlGallery";

// Paints the page itself: a plain fill, then g_ControlBackground copied over it at its own size.
// Messages other than WM_PAINT get the default handling.
LRESULT CALLBACK GalleryProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    PAINTSTRUCT paint;
    // BeginPaint also validates the update region. Without the BeginPaint and EndPaint pair the
    // window would stay invalid and be asked to paint again.
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_3DDKSHADOW));
    // The panel's background, or the picture of the further controls.
    if (g_ControlBackground) {
        HDC source = CreateCompatibleDC(dc);
        // A bitmap can be selected into one device context at a time, so the old one is put back
        // before DeleteDC and the background is free for the next user.
        HGDIOBJ previous = SelectObject(source, g_ControlBackground);
        BitBlt(dc, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
        SelectObject(source, previous);
        DeleteDC(source);
    }
    EndPaint(window, &paint);
    return 0;
}

// WS_POPUP gives a window without a frame, so width and height are also the size of its client
// area and of the picture. The caller destroys the window.
HWND CreateGalleryWindow(HINSTANCE instance, int width, int height)
{
    HWND window = CreateWindowExW(0, GALLERY_CLASS, L"gallery", WS_POPUP, 0, 0, width, height,
                                  nullptr, nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    return window;
}

// One channel strip at (x, y), as the panel's strips place their controls.
void CreateStrip(HINSTANCE instance, HWND panel, int x, int y, int maximum, LPARAM levels,
                 int leftPeak, int rightPeak, bool muted, bool checkedReadout, LPCWSTR readout)
{
    // The offsets are taken from x and y: with x = 97 and y = 64 the left meter starts at x = 34,
    // the fader at 45 and the right meter at 77, with the fader's top at 64.
    HWND fader =
        CreateDblVS(instance, panel, 0x600, x - 52, y, 29, 164, 0, maximum, nullptr,
                    L"IDB_FADER_OFF", L"IDB_FADER_ON", L"IDB_FADER_OFF", L"IDB_FADER_ON", nullptr);
    // levels holds two 16-bit positions in one value, so MAKELPARAM(100, 90) has 100 in the low
    // word and 90 in the high word. The same packed value goes into both parameters.
    SendMessageW(fader, SBM_SETPOS, levels, levels);
    HWND text = CreateTextBtn(instance, panel, 0x610, x - 57, y + 167, 40, 14, 0x000000, 0xDBDBDB,
                              0xDBDBDB, 0x000000, L"Mute");
    SendSetText(text, readout);
    SendSetCheck(text, checkedReadout ? 1 : 0);
    HWND mute =
        CreateTogle(instance, panel, 0x620, x - 55, y + 194, L"IDB_IN_MUTE_ON", L"IDB_IN_MUTE_OFF");
    SendSetCheck(mute, muted ? 1 : 0);
    HWND left = CreatePeakMono(instance, panel, 0x630, x - 63, y + 8, 9, 145, nullptr, L"IDB_PEAK");
    HWND right =
        CreatePeakMono(instance, panel, 0x630, x - 20, y + 8, 9, 145, nullptr, L"IDB_PEAK");
    SendMessageW(left, WM_SETLEVEL, 0, leftPeak);
    SendMessageW(right, WM_SETLEVEL, 0, rightPeak);
    // Hovering the middle of the output fader highlights both thumbs.
    if (maximum == 128) {
        // The point is in the fader's own client coordinates, about the middle of its 29 by 164
        // area.
        SendMessageW(fader, WM_MOUSEMOVE, 0, MAKELPARAM(14, 80));
    }
}

void PaintChildren(HWND window)
{
    // RDW_UPDATENOW has the pending WM_PAINT messages handled before the call returns. No message
    // loop runs here, so the controls must be painted this way before the picture is taken.
    // Without RDW_INVALIDATE, just the areas already marked invalid are drawn.
    RedrawWindow(window, nullptr, nullptr, RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// The background is set before the window and its controls exist, because the page and the
// controls' cuts use it. It is still set on return, and SaveControls then replaces it.
bool SavePanel(HINSTANCE instance, const std::string& path)
{
    HBITMAP background = LoadBitmapCached(instance, L"IDB_BAK_REV_A");
    SetControlBackground(background);
    HWND panel = CreateGalleryWindow(instance, 220, 286);
    CreateStrip(instance, panel, 97, 64, 104, MAKELPARAM(80, 80), 60, 72, false, false, L"0dB");
    CreateStrip(instance, panel, 206, 64, 128, MAKELPARAM(100, 90), 118, 131, true, true,
                L"-14.0dB");
    HWND mix = CreateTogle(instance, panel, 0x500, 147, 2, L"IDB_MIX_ON", L"IDB_MIX_OFF");
    SendSetCheck(mix, 1);
    PaintChildren(panel);
    // The pixels are saved while the window still exists; DestroyWindow then removes the controls
    // along with it.
    const bool saved = sim::SaveWindowPng(panel, path);
    DestroyWindow(panel);
    return saved;
}

// A plain panel-coloured picture with a caption over each cell; the
// controls' background cuts come from it.
HBITMAP DrawCaptions(int width, int height)
{
    struct Caption
    {
        int x, y;
        LPCWSTR text;
    };
    // Each row of captions sits 16 pixels above its controls: 6, 150 and 206 for controls at 22,
    // 166 and 222. Moving a control in CreateFurtherControls or SaveControls means moving its
    // caption here as well.
    const Caption captions[] = {
        {10, 6, L"VS"},
        {44, 6, L"VS fill"},
        {90, 6, L"Knob"},
        {250, 6, L"RoundVS off / on"},
        {370, 6, L"Peak"},
        {410, 6, L"DigitEx, SmallText"},
        {10, 150, L"State4 0-3, State3 2"},
        {150, 150, L"TextBtnBmp"},
        {250, 150, L"TextBtn"},
        {350, 150, L"Togle on / off"},
        {10, 206, L"CCtrlTextBtn"},
        {170, 206, L"CCtrlLinkBtn"},
        {300, 206, L"CCtrlImageBtn up / pressed"},
    };
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // The bitmap is made from the screen's context, since a new memory context holds a one-pixel
    // monochrome bitmap and would give a monochrome picture.
    HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(dc, picture);
    const RECT all = {0, 0, width, height};
    HBRUSH fill = CreateSolidBrush(RGB(34, 37, 41));
    FillRect(dc, &all, fill);
    DeleteObject(fill);
    HGDIOBJ font = SelectObject(dc, g_ControlFont);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(150, 156, 164));
    for (const Caption& caption : captions) {
        TextOutW(dc, caption.x, caption.y, caption.text, static_cast<int>(wcslen(caption.text)));
    }
    SelectObject(dc, font);
    // The picture must leave the context before that is deleted. It then belongs to the caller,
    // which frees it with DeleteObject.
    SelectObject(dc, previous);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return picture;
}

// Places the controls at the cells that DrawCaptions labels. The handles are not kept, as the
// controls are destroyed with their parent w. In the loops k both shifts the control and picks its
// state.
void CreateFurtherControls(HINSTANCE i, HWND w)
{
    HWND slider =
        CreateVS(i, w, 1, 10, 22, 0, 0, 0, 100, L"IDB_VS_BACK", L"IDB_VS_THUMB", L"IDB_VS_THUMB_F");
    SendMessageW(slider, SBM_SETPOS, 70, 0);
    HWND cut = CreateVSCut(i, w, 2, 44, 22, 24, 120, 0, 100, L"IDB_VS_FILL", L"IDB_VS_THUMB",
                           L"IDB_VS_THUMB_F");
    SendMessageW(cut, SBM_SETPOS, 40, 0);
    // The three knobs stand at x = 90, 140 and 190 with positions 0, 50 and 100. Just the last is
    // hovered, as one window at a time can have the focus.
    for (int k = 0; k < 3; ++k) {
        HWND knob = CreateKnob(i, w, 3, 90 + 50 * k, 22, 100, 14, L"IDB_KNOB_FACE",
                               L"IDB_KNOB_PTR_F", L"IDB_KNOB_PTR");
        SendMessageW(knob, SBM_SETPOS, 50 * k, 0);
        if (k == 2) { // hovering gives it the focus and its focused pointer
            SendMessageW(knob, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
        }
    }
    for (int k = 0; k < 2; ++k) {
        HWND round = CreateRoundVS(i, w, 4, 250 + 56 * k, 22, 48, 48, 0, 100, 0, 0, 0,
                                   L"IDB_ROUND_FACE", L"IDB_ROUND_BACK");
        SendSetCheck(round, k);
        SendMessageW(round, SBM_SETPOS, 30 + 50 * k, 0);
    }
    HWND peak = CreatePeak(i, w, 5, 370, 22, 0, 0, L"IDB_VS_BACK", L"IDB_PEAK_BAR");
    SendMessageW(peak, WM_SETLEVEL, 0, MAKELPARAM(80, 55));
    HWND digits =
        CreateDigitEx(i, w, 6, 410, 22, 40, 24, RGB(255, 170, 40), RGB(10, 11, 12), 99, 0);
    SendMessageW(digits, SBM_SETPOS, 7, 0);
    CreateSmallText(i, w, 7, 410, 56, 80, 16, RGB(200, 204, 210), RGB(44, 48, 53), L"Channel 1");

    // The state is given at creation here, so no check message follows. The four stand at x = 10,
    // 32, 54 and 76, left of the State3 control at 100.
    for (int state = 0; state < 4; ++state) {
        CreateState4(i, w, 8, 10 + 22 * state, 166, L"IDB_STATE_0", L"IDB_STATE_1", L"IDB_STATE_2",
                     L"IDB_STATE_3", state);
    }
    HWND three = CreateState3(i, w, 9, 100, 166, L"IDB_STATE_1", L"IDB_STATE_2", L"IDB_STATE_0");
    SendSetCheck(three, 2);
    for (int k = 0; k < 2; ++k) {
        HWND button = CreateTextBtnBmp(i, w, 10, 150 + 44 * k, 166, 40, 16, RGB(255, 170, 40),
                                       RGB(200, 204, 210), L"Solo");
        SendSetCheck(button, k);
    }
    for (int k = 0; k < 2; ++k) {
        HWND button = CreateTextBtn(i, w, 11, 250 + 44 * k, 166, 40, 14, 0x000000, 0xDBDBDB,
                                    0xDBDBDB, 0x000000, L"Mute");
        SendSetText(button, L"-6.5dB");
        SendSetCheck(button, k);
    }
    for (int k = 0; k < 2; ++k) {
        HWND togle = CreateTogle(i, w, 12, 350 + 30 * k, 166, L"VR_BTN_F", L"VR_BTN_N");
        // The first button is the checked one, to match the caption's order of on, then off. The
        // other loops pass k and so show the unchecked state first.
        SendSetCheck(togle, k == 0 ? 1 : 0);
    }
}

bool SaveControls(HINSTANCE instance, const std::string& path)
{
    // The picture has the window's size, so it covers the whole client area when GalleryProc
    // copies it.
    HBITMAP picture = DrawCaptions(520, 250);
    SetControlBackground(picture);
    HWND w = CreateGalleryWindow(instance, 520, 250);
    CreateFurtherControls(instance, w);

    RegisterWndBaseClass(instance);
    bool saved = false;
    {
        // The button objects live in this block so that they last until the picture is saved and
        // are gone before the window is destroyed and the base class is unregistered.
        CCtrlTextBtn text;
        text.CreateCtrl(instance, w, 20, 10, 222, 70, 20, L"Text", DT_CENTER | DT_SINGLELINE);
        CCtrlTextBtn checked;
        checked.CreateCtrl(instance, w, 21, 86, 222, 70, 20, L"Checked", DT_CENTER | DT_SINGLELINE);
        checked.SetChecked(1);
        CCtrlLinkBtn link;
        link.CreateCtrl(instance, w, 22, 170, 222, 110, 22, 120, 90, L"Product page",
                        DT_CENTER | DT_SINGLELINE);
        CCtrlImageBtn image;
        image.CreateCtrl(instance, w, 23, 300, 222, L"IDB_IMGBTN_N", L"IDB_IMGBTN_P");
        CCtrlImageBtn pressed;
        pressed.CreateCtrl(instance, w, 24, 356, 222, L"IDB_IMGBTN_N", L"IDB_IMGBTN_P");
        // No button-up follows, so the picture catches the button while it is held down.
        SendMessageW(pressed.Window(), WM_LBUTTONDOWN, MK_LBUTTON, 0);
        PaintChildren(w);
        saved = sim::SaveWindowPng(w, path);
        ReleaseCapture();
    }
    DestroyWindow(w);
    UnregisterWndBaseClass(instance);
    // The shared handle is cleared before the picture is deleted, so that nothing paints from a
    // deleted bitmap.
    SetControlBackground(nullptr);
    DeleteObject(picture);
    return saved;
}

} // namespace

// Returns 2 for wrong usage, 1 for missing resources or a failed save, and 0 once both pictures
// are written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: control-gallery OUTPUT_DIR\n");
        return 2;
    }
    sim::ResetMachine();
    HINSTANCE instance = sim::ResourceModule("controls");
    if (!instance) {
        std::fprintf(stderr, "control-gallery: the controls' resources are not linked in\n");
        return 1;
    }
    RegisterCustomControls(instance);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = GalleryProc;
    wc.hInstance = instance;
    wc.lpszClassName = GALLERY_CLASS;
    RegisterClassExW(&wc);

    const std::string dir = argv[1];
    // If the panel's picture fails, the controls' picture is not attempted. Either way the classes
    // are unregistered below before the result is reported.
    const bool saved =
        SavePanel(instance, dir + "/panel.png") && SaveControls(instance, dir + "/controls.png");
    UnregisterClassW(GALLERY_CLASS, instance);
    UnregisterCustomControls();
    if (!saved) {
        std::fprintf(stderr, "control-gallery: could not write to %s\n", argv[1]);
        return 1;
    }
    std::printf("%s/panel.png\n%s/controls.png\n", argv[1], argv[1]);
    return 0;
}

/*
 * Builds two pages of live controls, reads their pixels back and writes them as PNG files, once
 * with text and once without. WriteGallery registers the window classes and runs SavePanel and
 * SaveControls for each variant. Both set the shared control background first, then create a
 * CGalleryPage, add controls to it, bring them into their states by messages and save it. The page
 * notes each control's rectangle as it is added and writes the list beside the picture with text.
 * Both variants use the same positions, so that one list serves for the two pictures.
 */
#include "GalleryPages.h"

#include "PngWriter.h"
#include "WindowCapture.h"

#include "controls/Controls.h"
#include "controls/WndBase.h"

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

// Registered by WriteGallery before any page is constructed, and unregistered after the last page
// has been destroyed.
constexpr WCHAR GALLERY_CLASS[] = L"ControlGallery";

// Draws just the page's own surface, from g_ControlBackground as it stands at the time of
// painting. That handle must therefore stay valid for as long as a page may be painted.
LRESULT CALLBACK GalleryProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    // The fill comes first, so whatever a missing or smaller background leaves uncovered still has
    // a defined colour.
    FillRect(dc, &client, GetSysColorBrush(COLOR_3DDKSHADOW));
    // The panel's background, or the picture of the further controls.
    if (g_ControlBackground) {
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ previous = SelectObject(source, g_ControlBackground);
        BitBlt(dc, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
        // The background is taken out of the temporary context before that is deleted, because a
        // bitmap can be selected into one context at a time and is needed again for the next
        // paint.
        SelectObject(source, previous);
        DeleteDC(source);
    }
    EndPaint(window, &paint);
    return 0;
}

// One line of the .cells file. The name is a borrowed pointer, so it must outlive the page; the
// callers pass string literals. The rectangle is in page coordinates, with right and bottom just
// past the last pixel.
struct Cell
{
    const char* name;
    RECT rect;
};

// One page: a pop-up window at the screen's origin holding the controls.
class CGalleryPage
{
public:
    CGalleryPage(HINSTANCE instance, int width, int height, bool withText)
        : m_instance(instance), m_withText(withText)
    {
        // A pop-up without a frame has a client area of exactly width by height, so page
        // coordinates are also pixel positions in the saved picture.
        m_window = CreateWindowExW(0, GALLERY_CLASS, L"gallery", WS_POPUP, 0, 0, width, height,
                                   nullptr, nullptr, instance, nullptr);
        ShowWindow(m_window, SW_SHOWNORMAL);
        SetForegroundWindow(m_window);
    }
    // Destroys the controls too, as they are children of the window. Copying is disabled below
    // because two copies would destroy the same window.
    ~CGalleryPage() { DestroyWindow(m_window); }
    CGalleryPage(const CGalleryPage&) = delete;
    CGalleryPage& operator=(const CGalleryPage&) = delete;

    HINSTANCE Instance() const { return m_instance; }
    HWND Window() const { return m_window; }
    // For controls whose text can be left out: the textless variant gets an empty string, while
    // the control and its place stay the same.
    LPCWSTR Text(LPCWSTR text) const { return m_withText ? text : L""; }
    // The text colour, or the background's where text is to vanish.
    COLORREF TextColor(COLORREF text, COLORREF background) const
    {
        // For controls that draw text in both variants. In the textless one DigitEx gets RGB(10,
        // 11, 12) as both its text and its fill colour, so the digits are drawn but cannot be
        // seen.
        return m_withText ? text : background;
    }

    // Records where the control is and hands it back, so that a creation call can be wrapped and
    // its result still used. The rectangle is taken at this moment, so a control must have its
    // final place and size first. Names may repeat: each call adds a cell, in the order of the
    // calls.
    HWND Add(const char* name, HWND control)
    {
        RECT rect = {};
        GetClientRect(control, &rect);
        // With a count of 2 the RECT is mapped as two points, its corners. A client area of 70 by
        // 20 at (10, 222) on the page becomes 10 222 80 242.
        MapWindowPoints(control, m_window, reinterpret_cast<POINT*>(&rect), 2);
        m_cells.push_back({name, rect});
        return control;
    }

    // Paints, captures, writes the PNG and then the cell list, and stops at the first step that
    // fails. A false result can therefore leave the PNG behind without its list.
    bool Save(const std::string& dir, const std::string& page) const
    {
        // Has the pending painting done before the capture, since no message loop runs between
        // creating the controls and reading the pixels.
        RedrawWindow(m_window, nullptr, nullptr, RDW_ALLCHILDREN | RDW_UPDATENOW);
        CWindowPixels pixels;
        if (!CaptureClientArea(m_window, pixels)) {
            std::fprintf(stderr, "control-gallery: could not read the %s page's pixels\n",
                         page.c_str());
            return false;
        }
        const std::string base = dir + "/" + page;
        if (!WritePng(base + (m_withText ? ".png" : "-notext.png"), pixels.m_width, pixels.m_height,
                      pixels.m_pixels)) {
            std::fprintf(stderr, "control-gallery: could not write %s pictures\n", base.c_str());
            return false;
        }
        // Written in the pass with text alone; the other pass would give the same rectangles
        // again.
        return m_withText ? WriteCells(base + ".cells") : true;
    }

private:
    bool WriteCells(const std::string& path) const
    {
        std::FILE* out = std::fopen(path.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "control-gallery: could not write %s\n", path.c_str());
            return false;
        }
        for (const Cell& cell : m_cells) {
            // The casts make the arguments match %ld whatever type the platform uses for LONG.
            std::fprintf(out, "%s %ld %ld %ld %ld\n", cell.name, static_cast<long>(cell.rect.left),
                         static_cast<long>(cell.rect.top), static_cast<long>(cell.rect.right),
                         static_cast<long>(cell.rect.bottom));
        }
        // The lines are buffered, so a full disk may show up no earlier than this closing flush;
        // its result is therefore the method's result.
        return std::fclose(out) == 0;
    }

    HINSTANCE m_instance;
    // Chooses the texts, the text colours and the file names, so one page object stands for one
    // variant throughout.
    bool m_withText;
    HWND m_window = nullptr;
    // Kept in the order of the Add calls, which is also the order of the lines in the .cells file.
    std::vector<Cell> m_cells;
};

// One channel strip at (x, y), as the panel's strips place their controls.
void AddStrip(CGalleryPage& page, int x, int y, int maximum, LPARAM levels, int leftPeak,
              int rightPeak, bool muted, bool checkedReadout, LPCWSTR readout)
{
    HINSTANCE i = page.Instance();
    HWND w = page.Window();
    HWND fader = page.Add("DblVS", CreateDblVS(i, w, 0x600, x - 52, y, 29, 164, 0, maximum, nullptr,
                                               L"IDB_FADER_OFF", L"IDB_FADER_ON", L"IDB_FADER_OFF",
                                               L"IDB_FADER_ON", nullptr));
    // Both positions travel packed in one value, the first in the low word and the second in the
    // high word, and the same value is sent in both parameters.
    SendMessageW(fader, SBM_SETPOS, levels, levels);
    HWND text =
        page.Add("TextBtn", CreateTextBtn(i, w, 0x610, x - 57, y + 167, 40, 14, 0x000000, 0xDBDBDB,
                                          0xDBDBDB, 0x000000, page.Text(L"Mute")));
    // The label and the readout both go through Text, as either one left in place would show up in
    // the textless picture.
    SendSetText(text, page.Text(readout));
    SendSetCheck(text, checkedReadout ? 1 : 0);
    HWND mute = page.Add(
        "Togle", CreateTogle(i, w, 0x620, x - 55, y + 194, L"IDB_IN_MUTE_ON", L"IDB_IN_MUTE_OFF"));
    SendSetCheck(mute, muted ? 1 : 0);
    HWND left = page.Add("PeakMono",
                         CreatePeakMono(i, w, 0x630, x - 63, y + 8, 9, 145, nullptr, L"IDB_PEAK"));
    HWND right = page.Add("PeakMono",
                          CreatePeakMono(i, w, 0x630, x - 20, y + 8, 9, 145, nullptr, L"IDB_PEAK"));
    SendMessageW(left, WM_SETLEVEL, 0, leftPeak);
    SendMessageW(right, WM_SETLEVEL, 0, rightPeak);
    // Hovering the middle of the output fader highlights both thumbs.
    if (maximum == 128) {
        SendMessageW(fader, WM_MOUSEMOVE, 0, MAKELPARAM(14, 80));
    }
}

// Sets the background before the page is built. The page's window is destroyed on return, after
// Save has produced the result. The background stays set until SaveControls replaces it, and each
// pass sets it anew.
bool SavePanel(HINSTANCE instance, const std::string& dir, bool withText)
{
    HBITMAP background = LoadBitmapCached(instance, L"IDB_BAK_REV_A");
    SetControlBackground(background);
    CGalleryPage page(instance, 220, 286, withText);
    AddStrip(page, 97, 64, 104, MAKELPARAM(80, 80), 60, 72, false, false, L"0dB");
    AddStrip(page, 206, 64, 128, MAKELPARAM(100, 90), 118, 131, true, true, L"-14.0dB");
    HWND mix = page.Add("Togle", CreateTogle(instance, page.Window(), 0x500, 147, 2, L"IDB_MIX_ON",
                                             L"IDB_MIX_OFF"));
    SendSetCheck(mix, 1);
    return page.Save(dir, "panel");
}

// A plain panel-coloured picture with a caption over each cell; the
// controls' background cuts come from it.
HBITMAP DrawCaptions(int width, int height, bool withText)
{
    struct Caption
    {
        int x, y;
        LPCWSTR text;
    };
    // Captions stand 16 pixels above their controls, so these positions must follow those in
    // AddFurtherControls and SaveControls. SmallText has no entry of its own: it sits below
    // DigitEx at x = 410 and shares its caption.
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
    // Made from the screen's context, because a fresh memory context holds a monochrome bitmap and
    // would pass that format on.
    HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(dc, picture);
    const RECT all = {0, 0, width, height};
    HBRUSH fill = CreateSolidBrush(RGB(34, 37, 41));
    FillRect(dc, &all, fill);
    DeleteObject(fill);
    // Without text the picture is the bare fill at the same size, so the captions too count as
    // text in which the two variants differ.
    if (withText) {
        HGDIOBJ font = SelectObject(dc, g_ControlFont);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(150, 156, 164));
        for (const Caption& caption : captions) {
            TextOutW(dc, caption.x, caption.y, caption.text,
                     static_cast<int>(wcslen(caption.text)));
        }
        SelectObject(dc, font);
    }
    // Taken out of the context before that is deleted; from here the caller owns the picture and
    // must delete it.
    SelectObject(dc, previous);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return picture;
}

// Creates the controls in the cells that DrawCaptions labels. Most are given their state by a
// message after Add, which is fine because the recorded rectangle does not depend on the state.
void AddFurtherControls(CGalleryPage& page)
{
    HINSTANCE i = page.Instance();
    HWND w = page.Window();
    HWND slider = page.Add("VS", CreateVS(i, w, 1, 10, 22, 0, 0, 0, 100, L"IDB_VS_BACK",
                                          L"IDB_VS_THUMB", L"IDB_VS_THUMB_F"));
    SendMessageW(slider, SBM_SETPOS, 70, 0);
    HWND cut = page.Add("VSCut", CreateVSCut(i, w, 2, 44, 22, 24, 120, 0, 100, L"IDB_VS_FILL",
                                             L"IDB_VS_THUMB", L"IDB_VS_THUMB_F"));
    SendMessageW(cut, SBM_SETPOS, 40, 0);
    for (int k = 0; k < 3; ++k) {
        HWND knob = page.Add("Knob", CreateKnob(i, w, 3, 90 + 50 * k, 22, 100, 14, L"IDB_KNOB_FACE",
                                                L"IDB_KNOB_PTR_F", L"IDB_KNOB_PTR"));
        SendMessageW(knob, SBM_SETPOS, 50 * k, 0);
        // Just the last of the three knobs is hovered: the focus can be on one window at a time,
        // so the others show the plain pointer at 0 and 50.
        if (k == 2) { // hovering gives it the focus and its focused pointer
            SendMessageW(knob, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
        }
    }
    for (int k = 0; k < 2; ++k) {
        HWND round = page.Add("RoundVS", CreateRoundVS(i, w, 4, 250 + 56 * k, 22, 48, 48, 0, 100, 0,
                                                       0, 0, L"IDB_ROUND_FACE", L"IDB_ROUND_BACK"));
        SendSetCheck(round, k);
        SendMessageW(round, SBM_SETPOS, 30 + 50 * k, 0);
    }
    HWND peak =
        page.Add("Peak", CreatePeak(i, w, 5, 370, 22, 0, 0, L"IDB_VS_BACK", L"IDB_PEAK_BAR"));
    SendMessageW(peak, WM_SETLEVEL, 0, MAKELPARAM(80, 55));
    // Named because it is used twice: as the fill and, in the textless variant, as the text
    // colour. The two must be equal for the digits to vanish.
    const COLORREF digitFill = RGB(10, 11, 12);
    HWND digits = page.Add("DigitEx", CreateDigitEx(i, w, 6, 410, 22, 40, 24,
                                                    page.TextColor(RGB(255, 170, 40), digitFill),
                                                    digitFill, 99, 0));
    SendMessageW(digits, SBM_SETPOS, 7, 0);
    const COLORREF smallFill = RGB(44, 48, 53);
    // The string is passed in both variants; the colour alone hides it in the textless one.
    page.Add("SmallText", CreateSmallText(i, w, 7, 410, 56, 80, 16,
                                          page.TextColor(RGB(200, 204, 210), smallFill), smallFill,
                                          L"Channel 1"));

    for (int state = 0; state < 4; ++state) {
        page.Add("State4", CreateState4(i, w, 8, 10 + 22 * state, 166, L"IDB_STATE_0",
                                        L"IDB_STATE_1", L"IDB_STATE_2", L"IDB_STATE_3", state));
    }
    HWND three = page.Add(
        "State3", CreateState3(i, w, 9, 100, 166, L"IDB_STATE_1", L"IDB_STATE_2", L"IDB_STATE_0"));
    SendSetCheck(three, 2);
    for (int k = 0; k < 2; ++k) {
        HWND button = page.Add("TextBtnBmp", CreateTextBtnBmp(i, w, 10, 150 + 44 * k, 166, 40, 16,
                                                              RGB(255, 170, 40), RGB(200, 204, 210),
                                                              page.Text(L"Solo")));
        SendSetCheck(button, k);
    }
    for (int k = 0; k < 2; ++k) {
        HWND button =
            page.Add("TextBtn", CreateTextBtn(i, w, 11, 250 + 44 * k, 166, 40, 14, 0x000000,
                                              0xDBDBDB, 0xDBDBDB, 0x000000, page.Text(L"Mute")));
        SendSetText(button, page.Text(L"-6.5dB"));
        SendSetCheck(button, k);
    }
    for (int k = 0; k < 2; ++k) {
        HWND togle =
            page.Add("Togle", CreateTogle(i, w, 12, 350 + 30 * k, 166, L"VR_BTN_F", L"VR_BTN_N"));
        // Checked first and unchecked second, the reverse of the loops above, to match the
        // caption's order.
        SendSetCheck(togle, k == 0 ? 1 : 0);
    }
}

// The picture must outlive the page that paints from it, so the page and the buttons live in an
// inner block, and the picture is deleted after that block ends.
bool SaveControls(HINSTANCE instance, const std::string& dir, bool withText)
{
    HBITMAP picture = DrawCaptions(520, 250, withText);
    SetControlBackground(picture);
    bool saved = false;
    {
        // Declared before the button objects, so it is destroyed after them: locals go in reverse
        // order, and the parent window outlives the buttons.
        CGalleryPage page(instance, 520, 250, withText);
        AddFurtherControls(page);
        CCtrlTextBtn text;
        text.CreateCtrl(instance, page.Window(), 20, 10, 222, 70, 20, page.Text(L"Text"),
                        DT_CENTER | DT_SINGLELINE);
        // Added after CreateCtrl, since there is no window to measure before that.
        page.Add("CCtrlTextBtn", text.Window());
        CCtrlTextBtn checked;
        checked.CreateCtrl(instance, page.Window(), 21, 86, 222, 70, 20, page.Text(L"Checked"),
                           DT_CENTER | DT_SINGLELINE);
        checked.SetChecked(1);
        page.Add("CCtrlTextBtn", checked.Window());
        CCtrlLinkBtn link;
        link.CreateCtrl(instance, page.Window(), 22, 170, 222, 110, 22, 120, 90,
                        page.Text(L"Product page"), DT_CENTER | DT_SINGLELINE);
        page.Add("CCtrlLinkBtn", link.Window());
        CCtrlImageBtn image;
        image.CreateCtrl(instance, page.Window(), 23, 300, 222, L"IDB_IMGBTN_N", L"IDB_IMGBTN_P");
        page.Add("CCtrlImageBtn", image.Window());
        CCtrlImageBtn pressed;
        pressed.CreateCtrl(instance, page.Window(), 24, 356, 222, L"IDB_IMGBTN_N", L"IDB_IMGBTN_P");
        page.Add("CCtrlImageBtn", pressed.Window());
        // Sent without a button-up, so that Save finds the button held down. ReleaseCapture
        // afterwards ends any mouse capture the press has left.
        SendMessageW(pressed.Window(), WM_LBUTTONDOWN, MK_LBUTTON, 0);
        saved = page.Save(dir, "controls");
        ReleaseCapture();
    }
    // Cleared before the deletion, so that the shared handle does not refer to a deleted bitmap.
    SetControlBackground(nullptr);
    DeleteObject(picture);
    return saved;
}

} // namespace

// The page class and the base class of the CCtrl buttons are registered here, while the custom
// controls' classes are the caller's task. A failed registration returns before anything else has
// been set up.
bool WriteGallery(HINSTANCE instance, const std::string& dir)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = GalleryProc;
    wc.hInstance = instance;
    wc.lpszClassName = GALLERY_CLASS;
    if (!RegisterClassExW(&wc)) {
        std::fprintf(stderr, "control-gallery: could not register the page class\n");
        return false;
    }
    RegisterWndBaseClass(instance);
    bool saved = true;
    for (bool withText : {true, false}) {
        // After a failure the remaining pages are skipped, but the loop still ends normally, so
        // the classes below are unregistered. They can be, as the page windows are gone by then.
        saved =
            saved && SavePanel(instance, dir, withText) && SaveControls(instance, dir, withText);
    }
    UnregisterWndBaseClass(instance);
    UnregisterClassW(GALLERY_CLASS, instance);
    return saved;
}

#include "controls/ControlKit.h"

#include "controls/Controls.h"

#include <cmath>

HINSTANCE g_ControlInstance = nullptr;
HBITMAP g_ControlBackground = nullptr;
HFONT g_ControlFont = nullptr;
int g_WheelStep = 8;

namespace {

constexpr UINT STYLE_PLAIN = CS_VREDRAW | CS_HREDRAW | CS_GLOBALCLASS;
constexpr UINT STYLE_DBLCLKS = STYLE_PLAIN | CS_DBLCLKS;
constexpr WORD PROGRAM_ICON = 129;

enum class ClassIcon
{
    None,
    Program,
    ProgramWithSmall
};
enum class ClassCursor
{
    Arrow,
    Psize
};

struct ControlClass
{
    LPCWSTR name;
    WNDPROC procedure;
    UINT style;
    ClassIcon icon;
    ClassCursor cursor;
};

// In the order of registration.
const ControlClass k_controlClasses[] = {
    {L"Tav_DigitExClass", DigitExWndProc, STYLE_PLAIN, ClassIcon::None, ClassCursor::Arrow},
    {L"Tav_State3Class", State3WndProc, STYLE_PLAIN, ClassIcon::None, ClassCursor::Arrow},
    {L"Tav_State4Class", State4WndProc, STYLE_PLAIN, ClassIcon::None, ClassCursor::Arrow},
    {L"Tav_KnobClass", KnobWndProc, STYLE_DBLCLKS, ClassIcon::None, ClassCursor::Psize},
    {L"Tav_VSClass", VSWndProc, STYLE_DBLCLKS, ClassIcon::None, ClassCursor::Psize},
    {L"Tav_SmallTextClass", SmallTextWndProc, STYLE_PLAIN, ClassIcon::None, ClassCursor::Arrow},
    {L"Tav_DBLVSClass", DblVSWndProc, STYLE_DBLCLKS, ClassIcon::None, ClassCursor::Arrow},
    {L"Tav_PeakClass", PeakWndProc, STYLE_DBLCLKS, ClassIcon::None, ClassCursor::Arrow},
    {L"Tav_PeakMonoClass", PeakMonoWndProc, STYLE_DBLCLKS, ClassIcon::None, ClassCursor::Arrow},
    {L"Tav_TextBtnClass", TextBtnWndProc, STYLE_PLAIN, ClassIcon::None, ClassCursor::Arrow},
    {L"Tav_TextBtnBmpClass", TextBtnBmpWndProc, STYLE_PLAIN, ClassIcon::None, ClassCursor::Arrow},
    {L"Tav_TogleClass", TogleWndProc, STYLE_PLAIN, ClassIcon::None, ClassCursor::Arrow},
    {L"Tav_VrloClass", VrloWndProc, STYLE_PLAIN, ClassIcon::ProgramWithSmall, ClassCursor::Arrow},
    {L"Tav_VrloAdvanceClass", VrloAdvanceWndProc, STYLE_PLAIN, ClassIcon::Program,
     ClassCursor::Arrow},
    {L"Tav_OutputRoutingClass", OutputRoutingWndProc, STYLE_PLAIN, ClassIcon::Program,
     ClassCursor::Arrow},
    {L"Tav_RoundVSClass", RoundVSWndProc, STYLE_DBLCLKS, ClassIcon::None, ClassCursor::Psize},
};

HCURSOR LoadClassCursor(HINSTANCE instance, ClassCursor cursor)
{
    if (cursor == ClassCursor::Psize) {
        // The program carries no "psize" cursor; the vertical sizing arrows
        // say the same for sliders and knobs.
        if (HCURSOR own = LoadCursorW(instance, L"psize")) {
            return own;
        }
        return LoadCursorW(nullptr, IDC_SIZENS);
    }
    return LoadCursorW(nullptr, IDC_ARROW);
}

void RegisterControlClass(HINSTANCE instance, const ControlClass& entry)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = entry.style;
    wc.lpfnWndProc = entry.procedure;
    wc.cbWndExtra = 4;
    wc.hInstance = instance;
    if (entry.icon != ClassIcon::None) {
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(PROGRAM_ICON));
    }
    if (entry.icon == ClassIcon::ProgramWithSmall) {
        wc.hIconSm = wc.hIcon;
    }
    wc.hCursor = LoadClassCursor(instance, entry.cursor);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = entry.name;
    RegisterClassExW(&wc);
}

} // namespace

void RegisterCustomControls(HINSTANCE instance)
{
    g_ControlInstance = instance;
    for (const ControlClass& entry : k_controlClasses) {
        RegisterControlClass(instance, entry);
    }
    ClearBitmapCache();
    g_ControlFont = CreateFontW(14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, 0, 0, 0,
                                0, L"Arial");
}

void UnregisterCustomControls()
{
    for (const ControlClass& entry : k_controlClasses) {
        UnregisterClassW(entry.name, g_ControlInstance);
    }
    FreeBitmapCache();
    if (g_ControlFont) {
        DeleteObject(g_ControlFont);
        g_ControlFont = nullptr;
    }
}

void SetControlWheelStep(int step)
{
    g_WheelStep = step;
}

int MapRange(int a, int b, int c, int d, int e)
{
    const int span = d - e;
    // An empty source range has no slope; it maps onto the start of the target.
    if (span == 0) {
        return b;
    }
    const double scaled = static_cast<double>(a - b) * static_cast<double>(c - e) / span;
    return b + static_cast<int>(std::trunc(scaled));
}

LRESULT SendSetCheck(HWND window, WPARAM state)
{
    return SendMessageW(window, BM_SETCHECK, state, 0);
}

LRESULT SendSetText(HWND window, LPCWSTR text)
{
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

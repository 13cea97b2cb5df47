// The paint protocol: update regions, WM_PAINT coalescing and order,
// BeginPaint's erase, and the class background through the surface seam.
#include "gui_fixture.h"

#include <gui/window_surface.h>
#include <sim/message_loop.h>

#include <algorithm>

namespace {

// Stands in for the GDI side: hands out numbered DCs and records fills.
struct RecordingSurface
{
    static std::vector<HDC> openDCs;
    static std::vector<std::pair<RECT, HBRUSH>> fills;
    static RECT lastClip;

    static HDC GetClientDC(HWND, const RECT* clip)
    {
        lastClip = clip != nullptr ? *clip : RECT{-1, -1, -1, -1};
        HDC dc = reinterpret_cast<HDC>(static_cast<ULONG_PTR>(0x900 + openDCs.size()));
        openDCs.push_back(dc);
        return dc;
    }
    static void ReleaseDC(HWND, HDC dc)
    {
        openDCs.erase(std::remove(openDCs.begin(), openDCs.end(), dc), openDCs.end());
    }
    static void FillBackground(HDC, const RECT* rect, HBRUSH brush)
    {
        fills.emplace_back(*rect, brush);
    }
};

std::vector<HDC> RecordingSurface::openDCs;
std::vector<std::pair<RECT, HBRUSH>> RecordingSurface::fills;
RECT RecordingSurface::lastClip;

const gui::WindowSurfaceOps kRecordingOps = {&RecordingSurface::GetClientDC,
                                             &RecordingSurface::ReleaseDC,
                                             &RecordingSurface::FillBackground, nullptr, nullptr};

const auto kWindowBrush = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(5 + 1));

class PaintTest : public GuiTest
{
protected:
    void SetUp() override
    {
        m_previousOps = gui::SetWindowSurfaceOps(&kRecordingOps);
        RecordingSurface::openDCs.clear();
        RecordingSurface::fills.clear();
        RegisterClass(L"Recorder", CS_HREDRAW | CS_VREDRAW, nullptr, kWindowBrush);
        m_window = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 80);
        ShowWindow(m_window, SW_SHOWNOACTIVATE);
        sim::DispatchPendingMessages();
        ClearMessages();
        RecordingSurface::fills.clear();
    }
    void TearDown() override
    {
        GuiTest::TearDown();
        EXPECT_TRUE(RecordingSurface::openDCs.empty()) << "a DC was not released";
        gui::SetWindowSurfaceOps(m_previousOps);
    }

    HWND m_window = nullptr;
    const gui::WindowSurfaceOps* m_previousOps = nullptr;
};

TEST_F(PaintTest, ShowingAWindowPaintsItAndItsChildrenOnce)
{
    HWND top = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 50, 50);
    HWND child = CreateChild(L"Recorder", top, 1, 0, 0, 10, 10);
    ShowWindow(top, SW_SHOWNOACTIVATE);
    sim::DispatchPendingMessages();
    EXPECT_EQ(Sequence({WM_PAINT}),
              (std::vector<std::pair<HWND, UINT>>{{top, WM_PAINT}, {child, WM_PAINT}}));
}

TEST_F(PaintTest, InvalidationsCoalesceIntoOnePaintOfTheirUnion)
{
    RECT painted{};
    SetHook([&](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != WM_PAINT) {
            return false;
        }
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        painted = ps.rcPaint;
        EndPaint(window, &ps);
        *result = 0;
        return true;
    });
    const RECT a{10, 10, 20, 20};
    const RECT b{30, 5, 40, 15};
    InvalidateRect(m_window, &a, FALSE);
    InvalidateRect(m_window, &b, FALSE);
    sim::DispatchPendingMessages();
    EXPECT_EQ(CountOf(MessagesOf(m_window), WM_PAINT), 1);
    EXPECT_EQ(painted.left, 10);
    EXPECT_EQ(painted.top, 5);
    EXPECT_EQ(painted.right, 40);
    EXPECT_EQ(painted.bottom, 20);
    EXPECT_EQ(RecordingSurface::lastClip.right, 40);
}

TEST_F(PaintTest, PaintComesAfterPostedMessages)
{
    InvalidateRect(m_window, nullptr, FALSE);
    PostMessageW(m_window, WM_USER, 0, 0);
    sim::DispatchPendingMessages();
    EXPECT_EQ(MessagesOf(m_window), (std::vector<UINT>{WM_USER, WM_PAINT}));
}

TEST_F(PaintTest, InvalidationOutsideTheClientAreaPaintsNothing)
{
    const RECT outside{200, 200, 300, 300};
    InvalidateRect(m_window, &outside, TRUE);
    RECT update{};
    EXPECT_FALSE(GetUpdateRect(m_window, &update, FALSE));
    EXPECT_EQ(sim::DispatchPendingMessages(), 0);
}

TEST_F(PaintTest, HiddenWindowsKeepTheirUpdateButGetNoPaint)
{
    ShowWindow(m_window, SW_HIDE);
    sim::DispatchPendingMessages();
    ClearMessages();
    InvalidateRect(m_window, nullptr, FALSE);
    EXPECT_EQ(sim::DispatchPendingMessages(), 0);
    ShowWindow(m_window, SW_SHOWNOACTIVATE);
    sim::DispatchPendingMessages();
    EXPECT_EQ(CountOf(MessagesOf(m_window), WM_PAINT), 1);
}

TEST_F(PaintTest, EraseRequestErasesWithTheClassBrushInBeginPaint)
{
    InvalidateRect(m_window, nullptr, TRUE);
    sim::DispatchPendingMessages();
    EXPECT_EQ(
        Sequence({WM_PAINT, WM_ERASEBKGND}),
        (std::vector<std::pair<HWND, UINT>>{{m_window, WM_PAINT}, {m_window, WM_ERASEBKGND}}));
    ASSERT_EQ(RecordingSurface::fills.size(), 1u);
    EXPECT_EQ(RecordingSurface::fills[0].second, kWindowBrush);
    EXPECT_EQ(RecordingSurface::fills[0].first.right, 100);
    EXPECT_EQ(RecordingSurface::fills[0].first.bottom, 80);
}

struct EraseCase
{
    const char* name;
    BOOL invalidateErase;
    LRESULT eraseAnswer;
    BOOL expectedFErase;
};

class BeginPaintEraseTest : public PaintTest, public ::testing::WithParamInterface<EraseCase>
{
};

TEST_P(BeginPaintEraseTest, FEraseTellsWhetherTheWindowMustStillErase)
{
    const EraseCase& c = GetParam();
    BOOL fErase = -1;
    SetHook([&](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message == WM_ERASEBKGND) {
            *result = c.eraseAnswer;
            return true;
        }
        if (message == WM_PAINT) {
            PAINTSTRUCT ps;
            BeginPaint(window, &ps);
            fErase = ps.fErase;
            EndPaint(window, &ps);
            return true;
        }
        return false;
    });
    InvalidateRect(m_window, nullptr, c.invalidateErase);
    sim::DispatchPendingMessages();
    EXPECT_EQ(fErase, c.expectedFErase);
}

INSTANTIATE_TEST_SUITE_P(Cases, BeginPaintEraseTest,
                         ::testing::Values(EraseCase{"NoEraseAsked", FALSE, 1, FALSE},
                                           EraseCase{"ErasedByTheWindow", TRUE, 1, FALSE},
                                           EraseCase{"WindowLeftItUnerased", TRUE, 0, TRUE}),
                         [](const ::testing::TestParamInfo<EraseCase>& info) {
                             return info.param.name;
                         });

TEST_F(PaintTest, ValidateRectRemovesThePendingPaint)
{
    InvalidateRect(m_window, nullptr, FALSE);
    ValidateRect(m_window, nullptr);
    EXPECT_EQ(sim::DispatchPendingMessages(), 0);
}

TEST_F(PaintTest, UpdateWindowPaintsAtOnceAndOnlyWhenNeeded)
{
    UpdateWindow(m_window);
    EXPECT_EQ(CountOf(MessagesOf(m_window), WM_PAINT), 0);
    InvalidateRect(m_window, nullptr, FALSE);
    UpdateWindow(m_window);
    EXPECT_EQ(CountOf(MessagesOf(m_window), WM_PAINT), 1);
    EXPECT_EQ(sim::DispatchPendingMessages(), 0);
}

TEST_F(PaintTest, RedrawWindowUpdatesNowWithChildren)
{
    HWND child = CreateChild(L"Recorder", m_window, 1, 0, 0, 10, 10);
    sim::DispatchPendingMessages();
    ClearMessages();
    RedrawWindow(m_window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    EXPECT_EQ(Sequence({WM_PAINT}),
              (std::vector<std::pair<HWND, UINT>>{{m_window, WM_PAINT}, {child, WM_PAINT}}));
}

TEST_F(PaintTest, HidingAChildRepaintsTheParentBehindIt)
{
    HWND child = CreateChild(L"Recorder", m_window, 1, 20, 20, 10, 10);
    sim::DispatchPendingMessages();
    ClearMessages();
    ShowWindow(child, SW_HIDE);
    RECT update{};
    ASSERT_TRUE(GetUpdateRect(m_window, &update, FALSE));
    EXPECT_EQ(update.left, 20);
    EXPECT_EQ(update.bottom, 30);
}

TEST_F(PaintTest, GetDCComesFromTheSurfaceAndIsGivenBack)
{
    HDC dc = GetDC(m_window);
    EXPECT_NE(dc, nullptr);
    EXPECT_EQ(RecordingSurface::openDCs.size(), 1u);
    EXPECT_EQ(ReleaseDC(m_window, dc), 1);
}

TEST(PaintWithoutSurfaceTest, BeginPaintGivesNoDCAndStillValidates)
{
    const gui::WindowSurfaceOps* previous = gui::SetWindowSurfaceOps(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"Bare";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND window = CreateWindowExW(0, L"Bare", L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
    PAINTSTRUCT ps;
    EXPECT_EQ(BeginPaint(window, &ps), nullptr);
    EndPaint(window, &ps);
    RECT update{};
    EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
    DestroyWindow(window);
    UnregisterClassW(L"Bare", nullptr);
    gui::SetWindowSurfaceOps(previous);
}

} // namespace

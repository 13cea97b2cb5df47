#include "USBPan/tests/PanelWindowFixture.h"

#include "USBPan/PanelSettings.h"
#include "controls/ControlKit.h"

#include <sim/resources.h>

#include <map>

namespace {

constexpr WCHAR MAIN_CLASS[] = L"PanelTestMain";

struct SpiedWindow
{
    WNDPROC original;
    std::vector<SpiedMessage> messages;
};
std::map<HWND, SpiedWindow> g_spied;

LRESULT CALLBACK SpyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SpiedWindow& spied = g_spied.at(window);
    SpiedMessage record{message, wParam, lParam, {}};
    if (message == WM_SETTEXT && lParam) {
        record.text = reinterpret_cast<LPCWSTR>(lParam);
    }
    spied.messages.push_back(record);
    const WNDPROC original = spied.original;
    if (message == WM_NCDESTROY) {
        g_spied.erase(window);
    }
    return CallWindowProcW(original, window, message, wParam, lParam);
}

} // namespace

CMessageSpy::~CMessageSpy()
{
    Clear();
}

void CMessageSpy::Watch(HWND window)
{
    ASSERT_NE(window, nullptr);
    const WNDPROC original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SpyProc)));
    g_spied[window] = {original, {}};
}

std::vector<SpiedMessage> CMessageSpy::Take(HWND window, UINT message)
{
    std::vector<SpiedMessage> taken;
    auto found = g_spied.find(window);
    if (found == g_spied.end()) {
        return taken;
    }
    for (const SpiedMessage& m : found->second.messages) {
        if (m.message == message) {
            taken.push_back(m);
        }
    }
    found->second.messages.clear();
    return taken;
}

void CMessageSpy::Clear()
{
    for (auto& [window, spied] : g_spied) {
        spied.messages.clear();
    }
}

void PanelWindowFixture::SetUp()
{
    m_process = sim::CreateProcess("q57MZUSBPan");
    m_thread = std::make_unique<sim::AttachedThread>(m_process);
    m_instance = sim::ResourceModule("usbpan_test");
    ASSERT_NE(m_instance, nullptr);
    g_hInstance = m_instance;
    RegisterCustomControls(m_instance);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = m_instance;
    wc.lpszClassName = MAIN_CLASS;
    ASSERT_NE(RegisterClassExW(&wc), 0);
    m_main = CreateWindowExW(0, MAIN_CLASS, L"panel", WS_POPUP | WS_CAPTION | WS_SYSMENU, 40, 30,
                             240, 320, nullptr, nullptr, m_instance, nullptr);
    ASSERT_NE(m_main, nullptr);
    SetControlBackground(LoadBitmapCached(m_instance, L"IDB_BAK_REV_A"));
    ShowWindow(m_main, SW_SHOWNORMAL);
}

void PanelWindowFixture::TearDown()
{
    if (IsWindow(m_main)) {
        DestroyWindow(m_main);
    }
    UnregisterClassW(MAIN_CLASS, m_instance);
    UnregisterCustomControls();
    SetControlBackground(nullptr);
    g_hInstance = nullptr;
    m_thread.reset();
    if (m_process) {
        sim::ExitProcess(m_process);
    }
}

void PanelWindowFixture::Detached(const std::function<void()>& body)
{
    m_thread.reset();
    body();
    m_thread = std::make_unique<sim::AttachedThread>(m_process);
}

RECT PanelWindowFixture::RectOnParent(HWND window)
{
    RECT rect = {};
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void PanelWindowFixture::StoreRawValue(LPCWSTR name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Brisova\\q57mz\\v13", &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A stand-in for the panel's main window with the control kit registered,
// the panel's resources as g_hInstance, the test's thread running in the
// panel's process, and a spy on the messages that reach chosen child
// windows.
#pragma once

#include <windows.h>

#include <sim/processes.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SpiedMessage
{
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::wstring text; // WM_SETTEXT's
};

// Records every message that reaches the spied windows, then passes it on.
class CMessageSpy
{
public:
    CMessageSpy() = default;
    ~CMessageSpy();
    CMessageSpy(const CMessageSpy&) = delete;
    CMessageSpy& operator=(const CMessageSpy&) = delete;

    void Watch(HWND window);
    // The messages of one kind that reached the window since the last take.
    std::vector<SpiedMessage> Take(HWND window, UINT message);
    void Clear();
};

class PanelWindowFixture : public ::testing::Test
{
public:
    // A value under the panel's key as another program, or an older
    // version, may have left it.
    static void StoreRawValue(LPCWSTR name, DWORD type, const void* data, DWORD size);

protected:
    void SetUp() override;
    void TearDown() override;

    static RECT RectOnParent(HWND window);
    // Runs `body` outside the panel's process, as another program or the
    // machine would.
    void Detached(const std::function<void()>& body);

    sim::Process m_process = nullptr;
    std::unique_ptr<sim::AttachedThread> m_thread;
    HINSTANCE m_instance = nullptr;
    HWND m_main = nullptr;
    CMessageSpy m_spy;
};

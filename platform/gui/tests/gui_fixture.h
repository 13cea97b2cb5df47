// The fixture of USER's tests: a window class whose procedure records every
// message it receives, windows made from it, and clean-up at the end.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

struct RecordedMessage
{
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD threadId;
};

// A hook may answer a message itself (returning true with `result` set)
// instead of DefWindowProcW.
using MessageHook = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT* result)>;

class GuiTest : public ::testing::Test
{
protected:
    void TearDown() override;

    // Registers a class with the recording procedure.
    void RegisterClass(LPCWSTR name, UINT style = 0, HCURSOR cursor = nullptr,
                       HBRUSH background = nullptr);
    HWND CreateTopLevel(LPCWSTR className, DWORD style, int x, int y, int width, int height,
                        HWND owner = nullptr, LPCWSTR title = L"");
    HWND CreateChild(LPCWSTR className, HWND parent, int id, int x, int y, int width, int height,
                     DWORD style = WS_VISIBLE);

    // The recorded messages, all or those of one window, in order.
    std::vector<RecordedMessage> Messages() const;
    std::vector<UINT> MessagesOf(HWND window) const;
    // The messages from `filter` each window got, in order, as (window, message).
    std::vector<std::pair<HWND, UINT>> Sequence(const std::vector<UINT>& filter) const;
    void ClearMessages();
    void SetHook(MessageHook hook);

    HINSTANCE m_instance = reinterpret_cast<HINSTANCE>(0x400000);

private:
    std::vector<std::wstring> m_classes;
};

// How many of `messages` are `message`.
int CountOf(const std::vector<UINT>& messages, UINT message);

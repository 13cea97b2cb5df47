/*
 * Sends the messages of all windows made from the fixture's classes through one procedure, which
 * logs them, offers them to an optional hook and otherwise passes them to DefWindowProcW. The log
 * and the hook are shared by the whole process and guarded by one mutex, as a window procedure has
 * no fixture object to reach. Queries work on a copy of the log, so its order is the order of
 * arrival. After a test the hook goes first, then the windows, their classes and last the log.
 */
#include "gui_fixture.h"

#include <algorithm>

namespace {

std::mutex g_logLock;
std::vector<RecordedMessage> g_log;
MessageHook g_hook;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The hook is copied under the lock but called outside it: a hook or DefWindowProcW may send
    // messages that re-enter this procedure, and std::mutex can't be locked twice by one thread.
    MessageHook hook;
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        // Logged before the hook runs, so messages that the hook answers are recorded too.
        g_log.push_back({window, message, wParam, lParam, GetCurrentThreadId()});
        hook = g_hook;
    }
    LRESULT result = 0;
    if (hook && hook(window, message, wParam, lParam, &result)) {
        return result;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

void GuiTest::TearDown()
{
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        // Destroying windows sends more messages, and a hook may refer to locals of the test body
        // that has already returned.
        g_hook = nullptr;
    }
    // Each pass destroys the window it found, so the next search yields another. A failed
    // DestroyWindow ends the loop, which would otherwise find the same window forever.
    for (HWND top = FindWindowW(nullptr, nullptr); top != nullptr && DestroyWindow(top);
         top = FindWindowW(nullptr, nullptr)) {
    }
    for (const std::wstring& name : m_classes) {
        // A class can't be unregistered while a window of it exists.
        UnregisterClassW(name.c_str(), m_instance);
    }
    ClearMessages();
}

void GuiTest::RegisterClass(LPCWSTR name, UINT style, HCURSOR cursor, HBRUSH background)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = RecordingProc;
    wc.cbWndExtra = 8;
    wc.hInstance = m_instance;
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    ASSERT_NE(RegisterClassExW(&wc), 0);
    // Reached only after a successful registration, as ASSERT_NE returns from this function on
    // failure.
    m_classes.push_back(name);
}

HWND GuiTest::CreateTopLevel(LPCWSTR className, DWORD style, int x, int y, int width, int height,
                             HWND owner, LPCWSTR title)
{
    HWND window = CreateWindowExW(0, className, title, style, x, y, width, height, owner, nullptr,
                                  m_instance, nullptr);
    EXPECT_NE(window, nullptr);
    return window;
}

HWND GuiTest::CreateChild(LPCWSTR className, HWND parent, int id, int x, int y, int width,
                          int height, DWORD style)
{
    // For a child window the menu argument carries its id, widened to pointer size first.
    HWND window =
        CreateWindowExW(0, className, L"", WS_CHILD | style, x, y, width, height, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), m_instance, nullptr);
    EXPECT_NE(window, nullptr);
    return window;
}

std::vector<RecordedMessage> GuiTest::Messages() const
{
    std::lock_guard<std::mutex> lock(g_logLock);
    return g_log;
}

std::vector<UINT> GuiTest::MessagesOf(HWND window) const
{
    std::vector<UINT> messages;
    for (const RecordedMessage& m : Messages()) {
        if (m.window == window) {
            messages.push_back(m.message);
        }
    }
    return messages;
}

// The order of the filter's entries doesn't matter; the result follows the log.
std::vector<std::pair<HWND, UINT>> GuiTest::Sequence(const std::vector<UINT>& filter) const
{
    std::vector<std::pair<HWND, UINT>> sequence;
    for (const RecordedMessage& m : Messages()) {
        if (std::find(filter.begin(), filter.end(), m.message) != filter.end()) {
            sequence.emplace_back(m.window, m.message);
        }
    }
    return sequence;
}

void GuiTest::ClearMessages()
{
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.clear();
}

void GuiTest::SetHook(MessageHook hook)
{
    std::lock_guard<std::mutex> lock(g_logLock);
    g_hook = std::move(hook);
}

int CountOf(const std::vector<UINT>& messages, UINT message)
{
    return static_cast<int>(std::count(messages.begin(), messages.end(), message));
}

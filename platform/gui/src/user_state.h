// USER's state for the whole machine: classes, windows, the message queue
// of every thread, timers, focus, capture and the mouse. One lock guards it
// all, as USER serialises its own state on Windows; it is never held while a
// window procedure runs, so that procedures may call back into USER.
#pragma once

#include <windows.h>

#include <um/wait_condition.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gui {

struct WindowClass
{
    std::wstring name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int classExtraBytes = 0;
    int windowExtraBytes = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    // An integer resource identifier or a name; kept as registered.
    ULONG_PTR menuId = 0;
    std::wstring menuName;
    std::vector<BYTE> classExtra;
    int windowCount = 0;
    // Classes belong to the process that registered them.
    DWORD processId = 0;
};

struct Window
{
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    DWORD threadId = 0;
    DWORD processId = 0;
    HWND parent = nullptr;      // WS_CHILD windows only
    HWND owner = nullptr;       // top-level windows only
    std::vector<HWND> children; // z-order, top first
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    HMENU menu = nullptr;
    HINSTANCE instance = nullptr;
    std::wstring text;
    // Both in the parent's client coordinates (screen for top-level windows).
    RECT rect{};
    RECT client{};
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;
    // The update region, kept as its bounding rectangle in client coordinates.
    RECT update{};
    bool eraseNeeded = false;
    bool internalPaint = false;
    bool destroying = false;
    bool closeBoxPressed = false;
};

struct Timer
{
    HWND window;
    UINT_PTR id;
    DWORD threadId;
    UINT elapseMs;
    TIMERPROC proc;
    int64_t dueNs;
    bool ready;
};

// A message sent to a window of another thread, waiting for that thread to
// run its procedure.
struct SentMessage
{
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    // Null for a message nobody waits for (sent by the system, or
    // SendNotifyMessage's kind): the queue owns it and deletes it once run.
    um::CWaitCondition* senderWake = nullptr;
    // What lParam points to, kept alive until the procedure has returned.
    std::shared_ptr<const void> payload;
};

// A person's input, queued for the thread that will read it. Mouse input
// names the window under the pointer (or the capture); keys and the wheel go
// to the thread's focus window as it is when the thread reads them.
struct InputEvent
{
    uint64_t sequence;
    UINT message;
    HWND target;
    POINT screen;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    bool captured;
    bool cooked;
    MSG msg;
};

struct ThreadQueue
{
    DWORD threadId = 0;
    std::deque<MSG> posted;
    std::deque<InputEvent> input;
    std::deque<SentMessage*> incoming;
    // Work that another thread left for this one (activation changes).
    std::deque<std::function<void()>> events;
    bool quitPosted = false;
    int quitCode = 0;
    // A simulated thread waiting on it counts as blocked for sim::SettleThreads.
    um::CWaitCondition wake;
    HWND focus = nullptr;
    HWND active = nullptr;
    int incomingDepth = 0;
    // In GetMessageW's wait, for WaitForInputIdle's kind of question.
    bool waitingForMessage = false;
    // The keys and buttons as of the last input message read, for
    // GetKeyState and TranslateMessage.
    BYTE keyDown[256] = {};
    DWORD lastMessageTime = 0;
    // The last button press, for double clicks.
    HWND lastClickWindow = nullptr;
    UINT lastClickMessage = 0;
    DWORD lastClickTime = 0;
    POINT lastClickPoint{};
    bool lastClickWasDouble = false;
};

struct UserState
{
    std::mutex lock;
    std::vector<std::shared_ptr<WindowClass>> classes;
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::vector<HWND> topLevels; // z-order, top first
    std::map<DWORD, std::unique_ptr<ThreadQueue>> queues;
    std::vector<Timer> timers;
    std::map<std::wstring, UINT> registeredMessages;
    ULONG_PTR nextHandle = 0;
    ATOM nextAtom = 0;
    uint64_t nextInputSequence = 0;
    UINT_PTR nextThreadTimerId = 0;
    HWND foreground = nullptr;
    HWND capture = nullptr;
    POINT cursorPos{};
    HCURSOR cursor = nullptr;
    BYTE keyDown[256] = {};
};

UserState& State();

// All of the following expect the caller to hold State().lock.

Window* FindWindowObject(HWND window);
ThreadQueue* QueueOf(DWORD threadId);
ThreadQueue& CurrentQueue();
HWND NewHandle();
void WakeThread(DWORD threadId);
// A message sent to a thread that will never be answered (the thread ends,
// the machine resets): its sender wakes with 0, or it is dropped.
void AbandonSentMessage(SentMessage* sent);

POINT ClientOriginOnScreen(const Window& window);
RECT ScreenRect(const Window& window);
bool IsShownChain(const Window& window);
bool IsEnabledChain(const Window& window);
HWND TopLevelOf(HWND window);
bool IsInSubtree(HWND window, HWND root);
HWND WindowAtPoint(POINT screen);
WPARAM MouseKeyFlags();
// The thread has read `event`: its key state follows.
void NoteInputRead(ThreadQueue& queue, const InputEvent& event);

// The borders, caption and menu bar of a window of this style.
RECT NonClientInsets(DWORD style, DWORD exStyle, bool hasMenu);

// Unlocked calls of a window procedure on the calling thread.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The simulated process of the calling thread.
DWORD CallerProcessId();

// The current time in milliseconds, as messages carry it.
DWORD MessageTime();

inline bool IsRectEmptyValue(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

inline RECT UnionOf(const RECT& a, const RECT& b)
{
    if (IsRectEmptyValue(a)) {
        return b;
    }
    if (IsRectEmptyValue(b)) {
        return a;
    }
    return RECT{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}

inline RECT IntersectionOf(const RECT& a, const RECT& b)
{
    RECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
           a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    return IsRectEmptyValue(r) ? RECT{} : r;
}

inline bool RectContains(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

} // namespace gui

// What the parts of USER call of each other. "Locked" routines expect the
// caller to hold State().lock; the others take it themselves and call
// window procedures without it.
#pragma once

#include "user_state.h"

namespace gui {

// Activation and focus (focus.cpp).
void ActivateWindow(HWND topLevel, WORD how);
void DeactivateWindow(HWND topLevel);
// Focus and capture leave a window and its children that are going away.
void TakeFocusAndCaptureFrom(HWND root);

// The end of a process (window_lifecycle.cpp). Unlocked: a window and its
// children, then a thread's timers and a process's classes, are forgotten
// without a procedure being called, as Windows cleans up after a process.
void ForgetWindowTree(HWND window);
void ForgetThreadTimersAndClasses(DWORD threadId, DWORD processId);

// Geometry (window_lifecycle.cpp). Unlocked: WM_NCCALCSIZE gives the new
// client rectangle, and the GDI side learns its size.
void RecalculateClient(HWND window);
void NotifyClientSize(HWND window);

// Paint (paint.cpp). Locked.
void InvalidateWholeTree(Window& window);
void InvalidateParentArea(const Window& window, const RECT& rectInParent);
bool NextPaintMessage(const ThreadQueue& queue, HWND filter, MSG* msg);

// Timers (timer.cpp). Locked.
void KillWindowTimers(HWND window);
bool NextTimerMessage(const ThreadQueue& queue, HWND filter, bool remove, MSG* msg);
// The earliest deadline of the thread's timers; INT64_MAX without one.
int64_t EarliestTimerDue(DWORD threadId);

// Input (input.cpp): turns the thread's first uncooked input event into the
// message the thread reads, sending WM_NCHITTEST, WM_MOUSEACTIVATE and
// WM_SETCURSOR first, or drops it (its window is gone, or activation ate the
// click). Called with the lock held through `lock`, released meanwhile.
void CookInputEvent(DWORD threadId, std::unique_lock<std::mutex>& lock);

// Messages (message_queue.cpp): runs one message sent from another thread,
// if any; gives whether it did. Lock held through `lock`.
bool ReplyToOneSentMessage(ThreadQueue& queue, std::unique_lock<std::mutex>& lock);

// Menus (menu.cpp). Locked.
void DestroyMenuTree(HMENU menu);
void AttachMenu(HMENU menu, HWND window);
bool IsMenuHandle(HMENU menu);
// The grayed or disabled state of command `id` in `menu` and its submenus:
// 1 enabled, 0 disabled, -1 not found.
int MenuCommandEnabled(HMENU menu, UINT id);

// Resource parsing (resources.cpp). Unlocked.
HMENU LoadMenuFromResource(HINSTANCE instance, LPCWSTR name);

} // namespace gui

namespace gui {

// The machine's reset of USER's parts (gui_parts.cpp calls them). Locked.
void ResetResources();
void ResetMessageBoxes();

} // namespace gui

// What every kit control does the same way: its state record on the
// window's user data, its window, its notifications to the parent.
#pragma once

#include "controls/ControlKit.h"

#include <new>

template <class Record> Record* ControlRecord(HWND window)
{
    return reinterpret_cast<Record*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// WM_CREATE: -1 refuses the window when the record cannot be allocated.
template <class Record> LRESULT AttachControlRecord(HWND window)
{
    Record* record = new (std::nothrow) Record();
    if (!record) {
        return -1;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
    return 0;
}

// WM_DESTROY. The record's own bitmaps are released by the caller first.
template <class Record> void DetachControlRecord(HWND window)
{
    delete ControlRecord<Record>(window);
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

// A child window of a kit class, hidden until its creator has set its record.
HWND CreateControlWindow(HINSTANCE instance, HWND parent, int id, LPCWSTR className, int x, int y,
                         int width, int height);
// Shows the finished control; a failed window releases the background cut for it.
HWND FinishControl(HWND window, HBITMAP ownedBackground);

// The control's own background: the named bitmap from the cache, or, for a
// null name, a cut of the panel background behind the control.
struct ControlBackground
{
    HBITMAP bitmap;
    bool owned;
};
ControlBackground LoadControlBackground(HINSTANCE instance, HWND parent, LPCWSTR name, int x, int y,
                                        int cutWidth, int cutHeight);
void ReleaseControlBackground(HBITMAP bitmap, bool owned);

WORD ControlId(HWND window);
// The low 16 bits of the handle, as some notifications carry it.
LPARAM ShortHandle(HWND window);
void PostToParent(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostCommandToParent(HWND window, WPARAM wParam, LPARAM lParam);
bool ParentIsForeground(HWND window);
bool PointInClient(HWND window, int x, int y);
// A press: the control takes the focus and the mouse.
void PressControl(HWND window);
// BM_SETCHECK of the two-state controls: 0 or 1 is stored, any other value
// leaves the state; the control is repainted either way.
void SetCheckState(HWND window, int& state, WPARAM wParam);
void TakeFocusIfMissing(HWND window);

int Clamp(int value, int low, int high);
int SignedLow(LPARAM value);
int SignedHigh(LPARAM value);

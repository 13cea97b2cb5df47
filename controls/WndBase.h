// The class-based framework for child controls: each object owns one window
// of "WNDBASE_CLASS", whose single procedure finds the object in the
// window's user data.
#pragma once

#include <windows.h>

constexpr size_t CTRL_TEXT_CHARS = 256; // terminator included

ATOM RegisterWndBaseClass(HINSTANCE instance);
BOOL UnregisterWndBaseClass(HINSTANCE instance);
LRESULT CALLBACK WndBaseProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class CWndBase
{
public:
    CWndBase() = default;
    virtual ~CWndBase();
    CWndBase(const CWndBase&) = delete;
    CWndBase& operator=(const CWndBase&) = delete;

    virtual bool Create(HINSTANCE instance, HWND parent, int id, int x, int y, int width,
                        int height);
    virtual void Show(int flag);
    virtual void Paint(HDC dc) = 0;
    virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND Window() const { return m_hWnd; }

protected:
    HWND m_hParent = nullptr;
    HWND m_hWnd = nullptr;
    int m_shown = 0;
};

class CCtrlBase : public CWndBase
{
public:
    virtual void SetFocused(int flag);
    virtual void SetChecked(int flag);

protected:
    void PostNotify(WORD code) const;
    void Repaint() const;
    LRESULT GetCheck() const { return m_checked == 1 ? 1 : 0; }
    void OnSetCheck(WPARAM state);
    // Stores the focus, posts BN_SETFOCUS or BN_KILLFOCUS and repaints.
    void OnFocusNotify(int focused);
    // The messages every control answers alike: check state, focus following
    // the pointer, press and click. False for any other message.
    bool HandleCommon(UINT message, WPARAM wParam, LRESULT& result);
    // Refuses a text of CTRL_TEXT_CHARS characters or more.
    static bool CopyCaption(WCHAR (&target)[CTRL_TEXT_CHARS], LPCWSTR text);

    int m_checked = 0;
    int m_focused = 0;
};

class CCtrlTextBtn : public CCtrlBase
{
public:
    ~CCtrlTextBtn() override;

    void Paint(HDC dc) override;
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual bool CreateCtrl(HINSTANCE instance, HWND parent, int id, int x, int y, int width,
                            int height, LPCWSTR text, UINT format);

    void SetCheckedColors(COLORREF text, COLORREF fill);
    void SetNormalColors(COLORREF text, COLORREF fill);
    void SetFocusColors(COLORREF text, COLORREF fill);
    bool SetText(LPCWSTR text);

private:
    WCHAR m_text[CTRL_TEXT_CHARS] = {};
    UINT m_format = 0;
    COLORREF m_textColorChecked = RGB(0, 0, 0);
    COLORREF m_fillColorChecked = RGB(255, 255, 255);
    COLORREF m_textColorNormal = RGB(255, 255, 255);
    COLORREF m_fillColorNormal = RGB(0, 0, 0);
    COLORREF m_textColorFocus = RGB(0, 0, 0);
    COLORREF m_fillColorFocus = RGB(255, 255, 255);
    HFONT m_font = nullptr;
};

class CCtrlLinkBtn : public CCtrlBase
{
public:
    void Paint(HDC dc) override;
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual bool CreateCtrl(HINSTANCE instance, HWND parent, int id, int x, int y, int width,
                            int height, int sourceX, int sourceY, LPCWSTR text, UINT format);

private:
    WCHAR m_text[CTRL_TEXT_CHARS] = {};
    UINT m_format = 0;
    int m_width = 0;
    int m_height = 0;
    int m_sourceX = 0;
    int m_sourceY = 0;
    COLORREF m_textColor = RGB(0, 0, 255);
    HBITMAP m_picture = nullptr;
};

class CCtrlImageBtn : public CCtrlBase
{
public:
    void Paint(HDC dc) override;
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual bool CreateCtrl(HINSTANCE instance, HWND parent, int id, int x, int y,
                            LPCWSTR normalName, LPCWSTR pressedName);

private:
    HBITMAP m_normalBitmap = nullptr;
    HBITMAP m_pressedBitmap = nullptr;
    int m_width = 0;
    int m_height = 0;
};

// Copies a rectangle of a window's client area into a new bitmap.
HBITMAP GrabWindowRect(HWND window, int x, int y, int width, int height);
// Formats into 256 characters and writes them, then a line break, to the
// debugger output.
void DebugTrace(LPCWSTR format, ...);

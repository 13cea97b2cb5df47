// A window's client area as it shows on the screen, read back through GDI
// alone, so that the same capture runs on Windows and on the stand-in.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

struct CWindowPixels
{
    int m_width = 0;
    int m_height = 0;
    std::vector<uint32_t> m_pixels; // 0x00RRGGBB, rows from the top
};

// Copies the client area from the window's DC into a screen-compatible
// bitmap and reads that; false when a GDI call fails.
bool CaptureClientArea(HWND window, CWindowPixels& captured);

// Finding a module's resources by HINSTANCE, for the windowing side
// (LoadMenuW, LoadAcceleratorsW, LoadIconW, LoadCursorW) and the drawing
// side (LoadBitmapW, LoadImageW, LoadStringW).
#pragma once

#include <gui/resource_image.h>
#include <windows.h>

namespace gui {

// The module registered under `name` (the script's name unless the CMake
// call gave another), or null.
HINSTANCE FindResourceModule(const char* name);

// The resource of `type` named `name`: MAKEINTRESOURCE(n), "#n" for number
// n, or a name compared without regard to case, as FindResource does. Null
// for an unknown module or resource.
const ResourceTemplate* FindResourceTemplate(HINSTANCE module, ResourceType type, LPCWSTR name);

// The string-table entry `id`, or null.
const wchar_t* FindResourceString(HINSTANCE module, unsigned id);

} // namespace gui

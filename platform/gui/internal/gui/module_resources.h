// Finding a module's resources by HINSTANCE, for the windowing side
// (LoadMenuW, LoadAcceleratorsW, LoadIconW, LoadCursorW) and the drawing
// side (LoadBitmapW, LoadImageW, LoadStringW).
#pragma once

#include <gui/resource_image.h>
#include <gui/resource_source.h>
#include <windows.h>

namespace gui {

// The module registered under `name` (the script's name unless the CMake
// call gave another), or null.
HINSTANCE FindResourceModule(const char* name);
bool IsResourceModule(HINSTANCE module);

// The resource of `type` named `name`: MAKEINTRESOURCE(n), "#n" for number
// n, or a name compared without regard to case, as FindResource does. Null
// for an unknown module or resource.
const ResourceTemplate* FindResourceTemplate(HINSTANCE module, ResourceType type, LPCWSTR name);

// The string-table entry `id`, or null.
const wchar_t* FindResourceString(HINSTANCE module, unsigned id);

// The resource as a PE file's resource section holds it (the finder of
// gui/resource_source.h): RT_BITMAP a packed DIB, RT_MENU a menu template,
// RT_STRING a block of 16 counted strings, RT_ACCELERATOR 8-byte entries,
// RT_GROUP_ICON and RT_GROUP_CURSOR their directories, RT_ICON and
// RT_CURSOR one image by the number the directory gives. Texts are UTF-16LE.
// The bytes stay valid for the life of the program.
bool FindResourceBytes(HINSTANCE module, LPCWSTR type, LPCWSTR name, ResourceBytes* out);

} // namespace gui

// Where USER finds a module's resources: menus, string tables, accelerator
// tables, icons and cursors. The resource side of the gui layer (resources
// compiled from the programs' .rc files on the host) installs a finder once,
// from a static registration in its src/, and tests may install their own.
// Data is laid out as in a Windows .res file / PE resource section: the
// binary RT_MENU, RT_STRING and RT_ACCELERATOR formats, texts in UTF-16LE.
#pragma once

#include <windows.h>

#include <cstddef>

namespace gui {

struct ResourceBytes
{
    const unsigned char* data;
    size_t size;
};

// Looks up the resource `name` of `type` in `module`. `type` and `name` are
// each an integer identifier (IS_INTRESOURCE) or a text compared without
// regard to case. Gives false when the module has no such resource.
typedef bool (*ResourceFinder)(HINSTANCE module, LPCWSTR type, LPCWSTR name, ResourceBytes* out);

// Installs the finder and gives the previous one (null: none).
ResourceFinder SetResourceFinder(ResourceFinder finder);

// The finder's answer, false without one.
bool FindModuleResource(HINSTANCE module, LPCWSTR type, LPCWSTR name, ResourceBytes* out);

// For the GDI side's LoadImageW and icon drawing: the icon or cursor that
// LoadIconW/LoadCursorW give for a module resource (a group icon or group
// cursor), and back from such a handle to the module and the resource name
// (null module: a system icon or cursor, `name` its IDI_*/IDC_* value).
HICON LoadIconOrCursor(HINSTANCE module, LPCWSTR name, bool cursor);
bool DescribeIconOrCursor(HICON icon, HINSTANCE* module, LPCWSTR* name, bool* cursor);

} // namespace gui

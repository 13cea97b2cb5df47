// A program's resources as the host resource compiler lays them out: the
// generated source of a .rc script defines one ResourceModuleImage and
// registers it before main. Plain data, no Win32 types, so that the
// generated file needs nothing but this header.
#pragma once

namespace gui {

// The Windows resource type numbers (RT_CURSOR, RT_BITMAP, ...).
enum class ResourceType : unsigned
{
    Cursor = 1,
    Bitmap = 2,
    Icon = 3,
    Menu = 4,
    Accelerators = 9,
};

// One item of a MENU resource; `flags` are the MF_ values (MF_POPUP with
// `items`, MF_SEPARATOR, MF_CHECKED, MF_GRAYED, MF_DISABLED, MF_MENUBREAK,
// MF_MENUBARBREAK, MF_HELP).
struct MenuItemTemplate
{
    unsigned flags;
    unsigned id;
    const wchar_t* text;
    const MenuItemTemplate* items;
    unsigned itemCount;
};

// One entry of an ACCELERATORS resource, as an ACCEL record holds it
// (`flags` are FVIRTKEY, FNOINVERT, FSHIFT, FCONTROL, FALT).
struct AcceleratorTemplate
{
    unsigned char flags;
    unsigned short key;
    unsigned short command;
};

struct StringTemplate
{
    unsigned id;
    const wchar_t* text;
};

// A bitmap holds a packed DIB (the BMP file without its file header), an
// icon or cursor its whole .ico or .cur file; a menu and an accelerator
// table their parsed items.
struct ResourceTemplate
{
    ResourceType type;
    unsigned id;         // the number of a numbered resource, else 0
    const wchar_t* name; // the name of a named resource, else null
    const unsigned char* data;
    unsigned long size;
    const MenuItemTemplate* menu;
    unsigned menuCount;
    const AcceleratorTemplate* accelerators;
    unsigned acceleratorCount;
};

struct ResourceModuleImage
{
    const char* name;
    const ResourceTemplate* resources;
    unsigned resourceCount;
    const StringTemplate* strings;
    unsigned stringCount;
};

// Called by the generated source at static initialisation.
bool RegisterResourceModule(const ResourceModuleImage& image);

} // namespace gui

// control-gallery.exe OUTPUT_DIR on Windows: the same gallery on the real
// screen, with the controls' bitmaps in the program's own resources.
#include "GalleryPages.h"

#include "controls/Controls.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: control-gallery OUTPUT_DIR\n");
        return 2;
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterCustomControls(instance);
    const bool written = WriteGallery(instance, argv[1]);
    UnregisterCustomControls();
    return written ? 0 : 1;
}

// control-gallery OUTPUT_DIR on the host: the gallery drawn on the stand-in's
// simulated screen, with the controls' resources compiled into the program.
#include "GalleryPages.h"
#include "PopupGallery.h"

#include "controls/Controls.h"

#include <sim/machine.h>
#include <sim/resources.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: control-gallery OUTPUT_DIR\n");
        return 2;
    }
    sim::ResetMachine();
    HINSTANCE instance = sim::ResourceModule("controls");
    if (!instance) {
        std::fprintf(stderr, "control-gallery: the controls' resources are not linked in\n");
        return 1;
    }
    RegisterCustomControls(instance);
    const bool written = WriteGallery(instance, argv[1]) && SavePopups(instance, argv[1]);
    UnregisterCustomControls();
    return written ? 0 : 1;
}
